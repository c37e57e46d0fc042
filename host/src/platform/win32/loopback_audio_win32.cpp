// Process-loopback capture: everything the machine plays except one process tree, activated
// asynchronously on the virtual loopback device and read in shared mode as 48 kHz stereo float.
#include <windows.h>
// After <windows.h>.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objidl.h>
#include <propidl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/loopback_audio.h"
#include "platform/win32/com_object_win32.h"
#include "platform/win32/com_win32.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/process_loopback_decls_win32.h"

namespace tide::platform {
namespace {

// How long start waits for the completion before giving up with a timeout message.
constexpr std::chrono::seconds kActivationWait{4};
constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms in 100 ns units

// Joins a step's prefix with the system's text for the code, for example "audio init: " followed
// by that message.
std::string failure(std::string_view prefix, HRESULT hr) {
  return std::string(prefix) + win32::error_text(static_cast<unsigned long>(hr));
}

using win32::Com;
using win32::ComApartment;

// IActivateAudioInterfaceCompletionHandler's id, as a constant the handler's list of ids can name.
inline constexpr GUID kIidActivateCompletion = {
    0x41d949ab, 0x9862, 0x444a, {0x80, 0xf6, 0xc2, 0x61, 0x33, 0x4d, 0xa5, 0xeb}};

// The activation's completion: called on a system thread, it only wakes the waiting audio thread.
// Agile, so the system may call it from any apartment. The system may still hold it after the
// wait gave up, so the last Release frees it.
class Completion final : public win32::ComObject<IActivateAudioInterfaceCompletionHandler,
                                                 kIidActivateCompletion, win32::kIidAgileObject> {
 public:
  static Completion* create() { return win32::make_com_object<Completion>(); }

  // True once ActivateCompleted has set done_, even if it ran before the wait began, because the
  // predicate checks the flag under the same mutex; false when the limit passes first.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }

  // The operation argument is unused: start reads the result through its own operation pointer.
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
    return S_OK;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class ProcessLoopbackStream final : public LoopbackStream {
 public:
  // Returns an empty string on success, otherwise the first failing step's text. The steps run in
  // a fixed order: activate asynchronously, wait, read the activation result, take IAudioClient,
  // initialize with the fixed format, fetch the capture service, then Start. Any early return
  // leaves started_ false, so the destructor does not call Stop.
  std::string start(DWORD target) {
    AUDIOCLIENT_ACTIVATION_PARAMS params{};
    params.ActivationType = AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
    params.ProcessLoopbackParams.TargetProcessId = target;
    params.ProcessLoopbackParams.ProcessLoopbackMode =
        PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
    PROPVARIANT blob{};
    blob.vt = VT_BLOB;
    blob.blob.cbSize = sizeof params;
    blob.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    // Our reference; the system takes its own through the handler pointer passed below.
    Com<Completion> completion;
    *completion.out() = Completion::create();
    Com<IActivateAudioInterfaceAsyncOperation> operation;
    HRESULT hr =
        ::ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, __uuidof(IAudioClient),
                                      &blob, completion.get(), operation.out());
    if (FAILED(hr)) return failure("ActivateAudioInterfaceAsync: ", hr);
    // On timeout the operation's result is never read.
    if (!completion->wait(kActivationWait)) return "audio activation timeout";

    HRESULT activated = S_OK;
    Com<IUnknown> unknown;
    // Two results: hr says whether the query itself worked, activated says whether the activation
    // did.
    hr = operation->GetActivateResult(&activated, unknown.out());
    if (FAILED(hr)) return win32::error_text(static_cast<unsigned long>(hr));
    if (FAILED(activated)) return failure("audio activation: ", activated);
    if (!unknown.get()) return "audio activation: no interface";
    hr = unknown->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(client_.out()));
    if (FAILED(hr)) return win32::error_text(static_cast<unsigned long>(hr));

    // Shared mode with AUTOCONVERTPCM and SRC_DEFAULT_QUALITY has the audio engine convert its mix
    // to this layout and rate, so drain always sees frames of kLoopbackFrameBytes.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = 2;
    format.nSamplesPerSec = kLoopbackRate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<WORD>(kLoopbackFrameBytes);
    format.nAvgBytesPerSec = kLoopbackRate * kLoopbackFrameBytes;
    format.cbSize = 0;
    // Shared mode takes a periodicity of 0; kBufferDuration asks for a 200 ms buffer.
    hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                             AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                 AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                             kBufferDuration, 0, &format, nullptr);
    if (FAILED(hr)) return failure("audio init: ", hr);
    hr = client_->GetService(__uuidof(IAudioCaptureClient),
                             reinterpret_cast<void**>(capture_.out()));
    if (FAILED(hr)) return failure("audio service: ", hr);
    hr = client_->Start();
    if (FAILED(hr)) return failure("audio start: ", hr);
    // Set only after Start succeeded, so the destructor stops only a running client.
    started_ = true;
    return {};
  }

  // Runs before the members release capture_ and client_.
  ~ProcessLoopbackStream() override {
    if (started_) client_->Stop();  // a failure changes nothing now
  }

  // Appends every pending packet to out until none is left or a call fails; what was appended
  // before a failure stays. A packet of 480 frames adds 480 × kLoopbackFrameBytes bytes.
  void drain(std::vector<std::byte>& out) override {
    UINT32 packet = 0;
    while (SUCCEEDED(capture_->GetNextPacketSize(&packet)) && packet > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
      const std::size_t bytes = std::size_t{frames} * kLoopbackFrameBytes;
      const auto at = out.size();
      out.resize(at + bytes);
      // Silent or dataless packets become zeros of the same length, so the byte count still
      // matches the elapsed frames.
      if (data && !(flags & AUDCLNT_BUFFERFLAGS_SILENT))
        std::memcpy(out.data() + at, data, bytes);
      else
        std::memset(out.data() + at, 0, bytes);
      // Each GetBuffer must be paired with ReleaseBuffer of the same frame count before the next
      // packet can be read.
      if (FAILED(capture_->ReleaseBuffer(frames))) return;
    }
  }

 private:
  // Declared first so that it is given back after the interfaces are released.
  ComApartment apartment_;
  Com<IAudioClient> client_;
  Com<IAudioCaptureClient> capture_;
  bool started_ = false;
};

class ProcessLoopback final : public LoopbackAudio {
 public:
  LoopbackTraits traits() const override {
    return {LoopbackTraits::Scope::kOneProcessTree, "wasapi-process-loopback", "wasapi-failed"};
  }
  // Returns null with error set when start fails; on success error holds the empty string start
  // returned.
  std::unique_ptr<LoopbackStream> open(const LoopbackExclusion& exclusion,
                                       std::string& error) override {
    auto stream = std::make_unique<ProcessLoopbackStream>();
    error = stream->start(exclusion.target);
    if (!error.empty()) return nullptr;
    return stream;
  }
};

}  // namespace

std::unique_ptr<LoopbackAudio> make_loopback_audio() {
  return std::make_unique<ProcessLoopback>();
}

}  // namespace tide::platform
