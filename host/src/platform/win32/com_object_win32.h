#pragma once
// COM objects of our own that the system or a runtime holds and calls: event and completion
// handlers, option objects. Each one is reference counted the COM way and frees itself on its last
// Release, which may come from another thread after its maker has long let go of it.
#include <windows.h>
// After <windows.h>.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tide::platform::win32 {

// IAgileObject's id: an object answering to it may be called from any apartment, unmarshalled.
inline constexpr GUID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Interfaces have no virtual destructors by design; ours is virtual, and Release is the only
// place an object is freed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for an object implementing interface I, which answers to IUnknown and to each of Iids
// (I's own id, and for example IAgileObject's when any apartment may call it).
template <class I, const IID&... Iids>
class ComObject : public I {
 public:
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || (IsEqualGUID(iid, Iids) || ...)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) std::unique_ptr<ComObject>{this};
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A handler of the interfaces whose one method is Invoke(A...), around a function.
template <class I, const IID& Iid, class... A>
class ComCallback final : public ComObject<I, Iid> {
 public:
  explicit ComCallback(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  std::function<HRESULT(A...)> fn_;
};

#pragma GCC diagnostic pop

// A new object holding the one reference its caller now owns (and hands to an owner such as Com).
template <class T, class... Args>
T* make_com_object(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...).release();
}

// A new handler calling `fn`, with the caller's one reference.
template <class I, const IID& Iid, class... A>
I* make_com_callback(std::type_identity_t<std::function<HRESULT(A...)>> fn) {
  return make_com_object<ComCallback<I, Iid, A...>>(std::move(fn));
}

}  // namespace tide::platform::win32
