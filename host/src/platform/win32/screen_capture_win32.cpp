// Shares through the system's graphics capture: a capture item for the window or monitor, a
// free-threaded frame pool on our own Direct3D 11 device (so the capture thread polls frames
// without a dispatcher), and a staging texture the newest frame is copied into and read from.
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/screen_capture.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/com_object_win32.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/wgc_interop_win32.h"

namespace tide::platform::win32 {
namespace {

using namespace wgc;

// An owned COM interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  // Takes over the reference and leaves the source empty, so exactly one wrapper releases it.
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Releases the current reference before taking the other one; the self-check keeps a self-move
  // from releasing the pointer it is about to keep.
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases any held reference before exposing the slot, so a call that fills an out-parameter
  // never overwrites and leaks an older pointer.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Requires a non-null pointer; the result replaces whatever out held before.
  template <class U>
  HRESULT query(const GUID& iid, Com<U>& out) const {
    return p_->QueryInterface(iid, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

std::string hr_text(HRESULT hr) {
  return error_text(static_cast<unsigned long>(hr));
}

// A runtime class's activation factory. A thread without COM gets a multithreaded apartment
// kept alive for the rest of the process, and one more try.
template <class T>
HRESULT activation_factory(const wchar_t* class_name, const GUID& iid, Com<T>& out) {
  HSTRING name = nullptr;
  HRESULT hr = WindowsCreateString(class_name, static_cast<UINT32>(wcslen(class_name)), &name);
  if (FAILED(hr)) return hr;
  hr = RoGetActivationFactory(name, iid, out.put_void());
  if (hr == CO_E_NOTINITIALIZED) {
    CO_MTA_USAGE_COOKIE cookie{};
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie)))
      hr = RoGetActivationFactory(name, iid, out.put_void());
  }
  // The string is deleted on every path once created, including after the retry.
  WindowsDeleteString(name);
  return hr;
}

// Sets a flag when the capture item closes; runs on a system thread and does nothing else. Agile,
// so the system may call it from any apartment.
class ClosedHandler final
    : public ComObject<IItemClosedHandler, kIidItemClosedHandler, kIidAgileObject> {
 public:
  // The flag is shared because the capture item holds its own reference to the handler, which can
  // outlive the session.
  explicit ClosedHandler(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IInspectable*) override {
    // Setting the flag again on a repeated close changes nothing.
    flag_->exchange(true);
    return S_OK;
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// An empty wrapper or an object without IClosable is left alone; the reference itself is still
// released later by reset or the destructor.
template <class T>
void close_quietly(Com<T>& object) {
  if (!object) return;
  Com<IClosable> closable;
  if (SUCCEEDED(object.query(kIidClosable, closable)) && closable) closable->Close();
}

// Used by newest_frame to notice that the source changed size.
bool operator!=(const SizeInt32& a, const SizeInt32& b) {
  return a.Width != b.Width || a.Height != b.Height;
}

// Opened once, then driven by newest_frame and release_frame; the pixel pointer of a returned
// frame stays valid only until the next of those two calls.
class WgcSession final : public CaptureSession {
 public:
  // Unmaps and closes the frame first, and unsubscribes from Closed only when a token was
  // recorded, then closes the session before its pool.
  ~WgcSession() override {
    release_frame();
    if (item_ && closed_token_.value) item_->remove_Closed(closed_token_);
    close_quietly(session_);
    close_quietly(pool_);
  }

  // Every step of the set-up; the error text when one fails.
  std::string open(const CaptureSource& source) {
    Com<IGraphicsCaptureItemInterop> interop;
    HRESULT hr = activation_factory(L"Windows.Graphics.Capture.GraphicsCaptureItem",
                                    kIidGraphicsCaptureItemInterop, interop);
    if (FAILED(hr)) return "WGC interop: " + hr_text(hr);
    if (source.window) {
      // The source handle arrives as an integer; window_ is kept so closed() can detect the window
      // going away.
      window_ = reinterpret_cast<HWND>(static_cast<INT_PTR>(source.handle));
      if (!IsWindow(window_)) return "Окно уже закрыто";
      hr = interop->CreateForWindow(window_, kIidGraphicsCaptureItem, item_.put_void());
      if (FAILED(hr)) return "Не удалось захватить окно: " + hr_text(hr);
    } else {
      const auto monitor = reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(source.handle));
      hr = interop->CreateForMonitor(monitor, kIidGraphicsCaptureItem, item_.put_void());
      if (FAILED(hr)) return "Не удалось захватить экран: " + hr_text(hr);
    }
    // Default adapter with BGRA support, matching the BGRA8 format the frame pool produces.
    hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                           D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                           device_.put(), nullptr, context_.put());
    if (FAILED(hr)) return "D3D11: " + hr_text(hr);
    // A success code with empty out-pointers is still treated as a failure.
    if (!device_) return "D3D11: no device";
    if (!context_) return "D3D11: no context";
    // The capture API takes a WinRT Direct3D device, so the D3D11 device is wrapped through its
    // DXGI interface.
    Com<IDXGIDevice> dxgi;
    hr = device_.query(__uuidof(IDXGIDevice), dxgi);
    if (FAILED(hr)) return "DXGI: " + hr_text(hr);
    Com<IInspectable> inspectable;
    hr = CreateDirect3D11DeviceFromDXGIDevice(dxgi.get(), inspectable.put());
    if (SUCCEEDED(hr)) hr = inspectable.query(kIidDirect3DDevice, rt_device_);
    if (FAILED(hr)) return "WinRT D3D: " + hr_text(hr);
    SizeInt32 size{};
    hr = item_->get_Size(&size);
    if (FAILED(hr)) return hr_text(hr);
    Com<IDirect3D11CaptureFramePoolStatics2> pools;
    hr = activation_factory(L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                            kIidDirect3D11CaptureFramePoolStatics2, pools);
    if (SUCCEEDED(hr))
      hr = pools->CreateFreeThreaded(rt_device_.get(), kPixelFormatBgra8, kBuffers, size,
                                     pool_.put());
    if (FAILED(hr)) return "FramePool: " + hr_text(hr);
    // Remembered so newest_frame can compare each frame's content size against it.
    pool_size_ = size;
    hr = pool_->CreateCaptureSession(item_.get(), session_.put());
    if (FAILED(hr)) return "CaptureSession: " + hr_text(hr);
    // Both are features of newer systems: without them the share still works.
    if (Com<IGraphicsCaptureSession2> s2;
        SUCCEEDED(session_.query(kIidGraphicsCaptureSession2, s2)))
      s2->put_IsCursorCaptureEnabled(true);
    if (Com<IGraphicsCaptureSession3> s3;
        SUCCEEDED(session_.query(kIidGraphicsCaptureSession3, s3)))
      s3->put_IsBorderRequired(false);
    // The item keeps its own reference after add_Closed, so ours is dropped at once.
    auto* handler = make_com_object<ClosedHandler>(item_closed_);
    item_->add_Closed(handler, &closed_token_);
    handler->Release();
    hr = session_->StartCapture();
    if (FAILED(hr)) return "StartCapture: " + hr_text(hr);
    SizeInt32 started{};
    if (SUCCEEDED(item_->get_Size(&started))) {
      // Read again after starting; a failed read or a non-positive size leaves zero.
      start_w_ = static_cast<std::uint32_t>(started.Width > 0 ? started.Width : 0);
      start_h_ = static_cast<std::uint32_t>(started.Height > 0 ? started.Height : 0);
    }
    return {};
  }

  std::uint32_t start_width() const override { return start_w_; }
  std::uint32_t start_height() const override { return start_h_; }

  // A monitor capture has no window_, so only the flag ends it.
  bool closed() override { return item_closed_->load() || (window_ && !IsWindow(window_)); }

  std::optional<CapturedFrame> newest_frame() override {
    // Unmaps and closes the previous frame, invalidating the pointer returned last time.
    release_frame();
    // Only the newest frame matters; the older ones queued in the pool are closed unused.
    Com<IDirect3D11CaptureFrame> newest;
    for (;;) {
      Com<IDirect3D11CaptureFrame> next;
      if (FAILED(pool_->TryGetNextFrame(next.put())) || !next) break;
      close_quietly(newest);
      newest = std::move(next);
    }
    if (!newest) return std::nullopt;
    frame_ = std::move(newest);
    SizeInt32 content{};
    frame_->get_ContentSize(&content);
    // Example: a pool at 1920×1080 and a window shrunk to 1280×720 give content 1280×720; the pool
    // is recreated at that size, while this frame's texture keeps its 1920×1080 buffer.
    if (content != pool_size_) {
      // A resized source: later frames come at the new size; this one is still used.
      pool_->Recreate(rt_device_.get(), kPixelFormatBgra8, kBuffers, content);
      pool_size_ = content;
    }
    Com<IDirect3DSurface> surface;
    HRESULT hr = frame_->get_Surface(surface.put());
    Com<IDirect3DDxgiInterfaceAccess> access;
    if (SUCCEEDED(hr)) hr = surface.query(kIidDirect3DDxgiInterfaceAccess, access);
    Com<ID3D11Texture2D> texture;
    if (SUCCEEDED(hr)) hr = access->GetInterface(__uuidof(ID3D11Texture2D), texture.put_void());
    // Failures after a frame is taken are thrown as CaptureError, unlike open, which returns the
    // text.
    if (FAILED(hr)) throw CaptureError(hr_text(hr));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // The staging texture is rebuilt only when the frame texture's size changes, because
    // CopyResource needs matching dimensions and format.
    if (!staging_ || staging_w_ != desc.Width || staging_h_ != desc.Height) {
      D3D11_TEXTURE2D_DESC s = desc;
      s.Usage = D3D11_USAGE_STAGING;
      s.BindFlags = 0;
      s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      s.MiscFlags = 0;
      hr = device_->CreateTexture2D(&s, nullptr, staging_.put());
      if (FAILED(hr)) throw CaptureError("staging: " + hr_text(hr));
      if (!staging_) throw CaptureError("staging: none");
      staging_w_ = desc.Width;
      staging_h_ = desc.Height;
    }
    context_->CopyResource(staging_.get(), texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) throw CaptureError("map: " + hr_text(hr));
    // Recorded so release_frame knows an Unmap is due.
    mapped_ = true;
    // Rows are RowPitch bytes apart, which can exceed Width×4; the texture size and the content
    // size are reported separately because they can differ after a resize.
    return CapturedFrame{static_cast<const std::uint8_t*>(mapped.pData),
                         mapped.RowPitch,
                         desc.Width,
                         desc.Height,
                         content.Width,
                         content.Height};
  }

  // Repeat calls do nothing more: the Unmap is skipped once mapped_ is false, and the frame is
  // closed before its reference goes.
  void release_frame() override {
    if (mapped_) context_->Unmap(staging_.get(), 0);
    mapped_ = false;
    close_quietly(frame_);
    frame_.reset();
  }

 private:
  // Frames the pool holds; both CreateFreeThreaded and Recreate use it.
  static constexpr INT32 kBuffers = 3;

  // Released in reverse: the frame and textures before the device they live on.
  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  // The WinRT wrapper of device_, passed to the pool when it is created and recreated.
  Com<IDirect3DDevice> rt_device_;
  Com<IGraphicsCaptureItem> item_;
  Com<IDirect3D11CaptureFramePool> pool_;
  Com<IGraphicsCaptureSession> session_;
  Com<ID3D11Texture2D> staging_;
  Com<IDirect3D11CaptureFrame> frame_;
  // Shared with ClosedHandler, which sets it from a system thread.
  std::shared_ptr<std::atomic<bool>> item_closed_ = std::make_shared<std::atomic<bool>>(false);
  // Stays zero unless add_Closed filled it, and the destructor relies on that.
  EventToken closed_token_{};
  // The pool's current buffer size, not the staging texture's size.
  SizeInt32 pool_size_{};
  UINT staging_w_ = 0, staging_h_ = 0;
  bool mapped_ = false;
  // Null for monitor captures.
  HWND window_ = nullptr;
  // Zero when the size could not be read after starting.
  std::uint32_t start_w_ = 0, start_h_ = 0;
};

class WgcScreenCapture final : public ScreenCapture {
 public:
  // False as well when the activation factory cannot be obtained.
  bool supported() override {
    Com<IGraphicsCaptureSessionStatics> statics;
    if (FAILED(activation_factory(L"Windows.Graphics.Capture.GraphicsCaptureSession",
                                  kIidGraphicsCaptureSessionStatics, statics)))
      return false;
    boolean yes = false;
    return SUCCEEDED(statics->IsSupported(&yes)) && yes;
  }

  // A session comes back only when every set-up step succeeded; otherwise the partial session is
  // destroyed here, and its destructor undoes whatever was set up.
  CaptureOpen open(const CaptureSource& source) override {
    auto session = std::make_unique<WgcSession>();
    std::string error = session->open(source);
    if (!error.empty()) return {nullptr, std::move(error)};
    return {std::move(session), {}};
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture() {
  return std::make_unique<WgcScreenCapture>();
}

}  // namespace tide::platform::win32
