#pragma once
// The seam to the share's application sound: after the picture has started, the capture start asks
// for the sound with the capture's stop flag (so that the sound ends with the picture) and puts the
// answer into its result.
#include <atomic>
#include <functional>
#include <memory>

#include "capture/audio/audio_answer.h"
#include "shell/bridge/channel.h"

namespace tide::capture::video {

struct AppAudioRequest {
  bool wanted = false;
  std::shared_ptr<std::atomic<bool>> stop;
  shell::ChannelPtr channel;  // onAudio
};

// Never fails: every problem is a status of the answer.
using AppAudioStart = std::function<audio::AudioAnswer(const AppAudioRequest&)>;

}  // namespace tide::capture::video
