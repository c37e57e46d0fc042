#pragma once
// The body of the "ct-capture-audio" thread: opens the capture, reports how that went, then sends
// the sound in 20 ms messages until the share stops.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/loopback_audio.h"
#include "shell/bridge/channel.h"

namespace tide::capture::audio {

// 960 stereo float frames: 20 ms at 48 kHz, what the page feeds its audio track as it comes.
inline constexpr std::size_t kMessageBytes = 960 * platform::kLoopbackFrameBytes;
static_assert(kMessageBytes == 7680);
inline constexpr std::chrono::milliseconds kDrainPause{10};

struct AudioThreadContext {
  platform::LoopbackAudio* loopback = nullptr;
  platform::LoopbackExclusion exclusion;
  // The share's stop flag, shared with the picture: the sound ends with it.
  std::shared_ptr<std::atomic<bool>> stop;
  // Set by the starter when it gave up waiting for the report: a capture that opens late must not
  // run for a share that was told it has no sound.
  std::shared_ptr<std::atomic<bool>> abandoned;
  shell::ChannelPtr channel;
  // Empty on success, else the error text. Set exactly once.
  std::promise<std::optional<std::string>> report;
  std::function<void(std::chrono::milliseconds)> pause;
};

void run_audio_thread(AudioThreadContext context);

}  // namespace tide::capture::audio
