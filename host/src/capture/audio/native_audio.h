#pragma once
// The sound of a share: picks whose sound to leave out, starts the audio thread and answers what
// the share start reports about its sound. Never fails: every problem is a status.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/audio_answer.h"
#include "platform/loopback_audio.h"
#include "platform/process_tree.h"
#include "shell/bridge/channel.h"

namespace tide::capture::audio {

struct NativeAudioOptions {
  // How long a start waits for the audio thread to report.
  std::chrono::milliseconds start_wait{5000};
  // The pause between two drains of the capture.
  std::function<void(std::chrono::milliseconds)> pause;
  // Starts the audio thread; nullopt with `error` filled when the system cannot.
  std::function<std::optional<std::thread>(std::function<void()> body, std::string& error)>
      start_thread;
  // The processes of the browsers that show our windows, when they are not ours to begin with.
  std::function<std::vector<std::uint32_t>()> browsers;
};

class NativeAudio {
 public:
  NativeAudio(platform::ProcessTree& processes, platform::LoopbackAudio& loopback,
              NativeAudioOptions options = {});
  // Stops and joins the audio threads that still run (the program is ending).
  ~NativeAudio();
  NativeAudio(const NativeAudio&) = delete;
  NativeAudio& operator=(const NativeAudio&) = delete;

  // Runs on the worker of the share start, after the picture has started. `stop` is the share's
  // stop flag; the sound goes to `on_audio` in 7,680-byte messages.
  AudioAnswer start(bool wanted, std::shared_ptr<std::atomic<bool>> stop,
                    shell::ChannelPtr on_audio);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reap_finished();

  platform::ProcessTree& processes_;
  platform::LoopbackAudio& loopback_;
  NativeAudioOptions options_;
  std::mutex mu_;
  std::vector<Worker> workers_;
};

}  // namespace tide::capture::audio
