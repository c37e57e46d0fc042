/*
 * Declares by hand the Windows Graphics Capture interfaces, IIDs and value types that the screen
 * capture uses, so code can call them through raw COM pointers. The usual path is: wrap a DXGI
 * device with CreateDirect3D11DeviceFromDXGIDevice, get a capture item from
 * IGraphicsCaptureItemInterop for a window or monitor, create a free-threaded frame pool, open a
 * session on the item, start it, then pull frames and reach their D3D11 textures through
 * IDirect3DDxgiInterfaceAccess. Because calls go by slot position, each struct must list exactly
 * the methods that precede the used ones, in the system's order; adding, removing or reordering
 * one shifts every later call onto the wrong function.
 */
#pragma once
// The capture API's interfaces as their binary layout is documented (the system's metadata and
// interop headers); the cross compiler's headers do not carry them. Only what the screen capture
// calls is declared, in vtable order.
#include <d3d11.h>
#include <dxgi.h>
#include <inspectable.h>
#include <windows.h>

namespace tide::platform::win32::wgc {

// Width and height in pixels, passed and returned by value exactly as the system lays out its two
// 32-bit fields.
struct SizeInt32 {
  INT32 Width;
  INT32 Height;
};

// Opaque value returned by an add_ method; it must be kept and handed back to the matching remove_
// method to detach that handler.
struct EventToken {
  INT64 value;
};

// B8G8R8A8UIntNormalized of the DirectX pixel formats.
inline constexpr INT32 kPixelFormatBgra8 = 87;

// Interface ids passed to QueryInterface or as the riid of a creation call; each must match the
// interface struct it is used with, or the returned pointer is read through the wrong vtable.
inline constexpr GUID kIidGraphicsCaptureItemInterop = {
    0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
inline constexpr GUID kIidGraphicsCaptureItem = {
    0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
inline constexpr GUID kIidDirect3D11CaptureFramePoolStatics2 = {
    0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};
inline constexpr GUID kIidGraphicsCaptureSession2 = {
    0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
inline constexpr GUID kIidGraphicsCaptureSession3 = {
    0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
inline constexpr GUID kIidGraphicsCaptureSessionStatics = {
    0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
inline constexpr GUID kIidDirect3DDevice = {
    0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xaa, 0xd5, 0xc3, 0xf2, 0xb0}};
inline constexpr GUID kIidDirect3DDxgiInterfaceAccess = {
    0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
inline constexpr GUID kIidClosable = {
    0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
// TypedEventHandler<GraphicsCaptureItem, Object>, the item's Closed delegate.
inline constexpr GUID kIidItemClosedHandler = {
    0xe9c610c0, 0xa68c, 0x5bd9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6e, 0xee, 0xe2}};

// COM interfaces have no destructor in their vtable: objects end through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IGraphicsCaptureItemInterop : IUnknown {
  // Both return the new item as the interface named by riid, normally kIidGraphicsCaptureItem,
  // through result.
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid,
                                                     void** result) = 0;
};

// Implemented by the caller, including its IUnknown counting, and registered with add_Closed;
// Invoke runs when the captured window or monitor goes away.
struct IItemClosedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) = 0;
};

struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  // The token written here is the only way to unregister the handler later through remove_Closed.
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IItemClosedHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventToken token) = 0;
};

struct IDirect3DDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

struct IDirect3DSurface : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Description(void* value) = 0;
};

// Reaches the DXGI or D3D11 object behind a device or surface; query it from IDirect3DSurface with
// the texture's IID to read frame pixels.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID riid, void** result) = 0;
};

// Returned by TryGetNextFrame; its surface is valid until the frame is released or closed.
struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Session2 and Session3 are separate interfaces queried from the session by their IIDs, so a
// system without them fails only that QueryInterface, not session creation.
struct IGraphicsCaptureSession2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

struct IGraphicsCaptureSessionStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

// Recreate and the getters stay declared because later slots are addressed by position, even where
// they are not called.
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, INT32 pixel_format,
                                             INT32 buffers, SizeInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
  // The handler is typed as IUnknown here; the caller passes an object implementing the
  // frame-arrived delegate.
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  // A free-threaded pool raises FrameArrived on a system worker thread instead of needing a
  // dispatcher queue on the calling thread.
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, INT32 pixel_format,
                                                       INT32 buffers, SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** result) = 0;
};

// Queried from pools, sessions and frames by kIidClosable; Close releases their capture resources
// ahead of the final Release.
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

#pragma GCC diagnostic pop

}  // namespace tide::platform::win32::wgc

// System export that wraps a DXGI device into a WinRT graphics device; query the result with
// kIidDirect3DDevice before passing it to the frame pool.
extern "C" HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgi_device,
                                                               IInspectable** graphics_device);
