// Recording devices through the MMDevice API, and their defaults through the audio policy object.
// The policy interface has no public header: it is declared here from its long-known layout, and
// only SetDefaultEndpoint is ever called.
#include <windows.h>
// After <windows.h>.
#include <mmdeviceapi.h>
#include <propidl.h>

#include "platform/audio_devices.h"
#include "platform/win32/com_win32.h"
#include "platform/win32/error_text_win32.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

using win32::Com;
using win32::ComApartment;

// Class and interface ids handed to CoCreateInstance below.
constexpr GUID kMmDeviceEnumeratorClass = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
constexpr GUID kMmDeviceEnumeratorInterface = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
constexpr GUID kPolicyConfigClass = {
    0x870af99c, 0x171d, 0x4f9e, {0xaf, 0x0d, 0xe6, 0x3d, 0xf4, 0x0c, 0x2b, 0xc9}};
constexpr GUID kPolicyConfigInterface = {
    0xf8679f50, 0x850a, 0x41cf, {0x9c, 0x72, 0x43, 0x0f, 0x29, 0x02, 0x90, 0xc8}};
// PKEY_Device_FriendlyName.
constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// COM interfaces have no virtual destructors by design: objects free themselves in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct PolicyConfig : public IUnknown {
  // Calls go through vtable slots, so these methods must keep this order and count:
  // SetDefaultEndpoint is reached by its position after the ten before it.
  virtual HRESULT STDMETHODCALLTYPE GetMixFormat(PCWSTR, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceFormat(PCWSTR, INT, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetDeviceFormat(PCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDeviceFormat(PCWSTR, void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProcessingPeriod(PCWSTR, INT, PINT64, PINT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProcessingPeriod(PCWSTR, PINT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShareMode(PCWSTR, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetShareMode(PCWSTR, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyValue(PCWSTR, const PROPERTYKEY&, PROPVARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPropertyValue(PCWSTR, const PROPERTYKEY&, PROPVARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR device_id, ERole role) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEndpointVisibility(PCWSTR, INT) = 0;
};
#pragma GCC diagnostic pop

// Goes through UTF-16 units, as wchar_t is 16 bits on Windows; null gives an empty string.
std::string utf8(const wchar_t* s) {
  if (!s) return {};
  const std::wstring_view w(s);
  return text::utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

// The reverse conversion, used for device ids passed to the policy object.
std::wstring wide(std::string_view s) {
  const auto u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// An HRESULT's text, taken from the same error_text used for system error codes.
std::string hr_text(HRESULT hr) {
  return win32::error_text(static_cast<unsigned long>(hr));
}

// The device's id and friendly name; nullopt without an id.
std::optional<CaptureDevice> describe(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || !id) return std::nullopt;
  // The id is copied before CoTaskMemFree releases the system's buffer.
  CaptureDevice out{utf8(id), {}};
  ::CoTaskMemFree(id);
  // An id that converts to empty counts as no device.
  if (out.id.empty()) return std::nullopt;
  Com<IPropertyStore> store;
  // A device whose properties cannot be read is still returned, with an empty name.
  if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.out()))) {
    PROPVARIANT value;
    ::PropVariantInit(&value);
    // Only a wide-string value is taken as the name; PropVariantClear frees the value either way.
    if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR)
      out.name = utf8(value.pwszVal);
    ::PropVariantClear(&value);
  }
  return out;
}

// Lists capture endpoints through one enumerator made in open(). open() must succeed before the
// other methods are called, since they use enumerator_ directly.
class WinEndpoints final : public CaptureEndpoints {
 public:
  std::optional<std::string> open() {
    const HRESULT hr = ::CoCreateInstance(kMmDeviceEnumeratorClass, nullptr, CLSCTX_ALL,
                                          kMmDeviceEnumeratorInterface,
                                          reinterpret_cast<void**>(enumerator_.out()));
    if (FAILED(hr)) return hr_text(hr);
    return std::nullopt;
  }

  std::optional<CaptureDevice> default_capture(AudioRole role) override {
    Com<IMMDevice> device;
    if (FAILED(
            enumerator_->GetDefaultAudioEndpoint(eCapture, static_cast<ERole>(role), device.out())))
      return std::nullopt;
    return describe(device.get());
  }

  std::vector<CaptureDevice> active_captures() override {
    std::vector<CaptureDevice> out;
    Com<IMMDeviceCollection> devices;
    // Only active devices are listed. A failure here or at GetCount gives an empty list. A device
    // that cannot be fetched or has no id is skipped.
    if (FAILED(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.out())))
      return out;
    UINT count = 0;
    if (FAILED(devices->GetCount(&count))) return out;
    for (UINT i = 0; i < count; ++i) {
      Com<IMMDevice> device;
      if (FAILED(devices->Item(i, device.out()))) continue;
      if (auto d = describe(device.get())) out.push_back(std::move(*d));
    }
    return out;
  }

 private:
  ComApartment apartment_;  // declared first: released last
  Com<IMMDeviceEnumerator> enumerator_;
};

// Sets default recording devices through the policy object; open() must succeed first, since
// set_default_capture calls policy_ directly.
class WinPolicy final : public DefaultCaptureSetter {
 public:
  std::optional<std::string> open() {
    const HRESULT hr =
        ::CoCreateInstance(kPolicyConfigClass, nullptr, CLSCTX_ALL, kPolicyConfigInterface,
                           reinterpret_cast<void**>(policy_.out()));
    if (FAILED(hr)) return hr_text(hr);
    return std::nullopt;
  }

  // Failure gives the HRESULT's text; success gives nullopt.
  std::optional<std::string> set_default_capture(std::string_view id, AudioRole role) override {
    const std::wstring device = wide(id);
    const HRESULT hr = policy_->SetDefaultEndpoint(device.c_str(), static_cast<ERole>(role));
    if (FAILED(hr)) return hr_text(hr);
    return std::nullopt;
  }

 private:
  // Declared before policy_, so it is destroyed after it, as in WinEndpoints.
  ComApartment apartment_;
  Com<PolicyConfig> policy_;
};

class WinAudioDevices final : public AudioDevices {
 public:
  // Each call makes a new endpoint lister; if CoCreateInstance fails, its error text comes back
  // instead.
  Fallible<std::unique_ptr<CaptureEndpoints>> open_endpoints() override {
    auto e = std::make_unique<WinEndpoints>();
    if (auto why = e->open()) return *why;
    return std::unique_ptr<CaptureEndpoints>(std::move(e));
  }
  Fallible<std::unique_ptr<DefaultCaptureSetter>> open_policy() override {
    auto p = std::make_unique<WinPolicy>();
    if (auto why = p->open()) return *why;
    return std::unique_ptr<DefaultCaptureSetter>(std::move(p));
  }
};

}  // namespace

// The factory opens nothing; the system objects are made in open_endpoints and open_policy.
std::unique_ptr<AudioDevices> make_audio_devices() {
  return std::make_unique<WinAudioDevices>();
}

}  // namespace tide::platform
