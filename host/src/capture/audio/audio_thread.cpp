#include "capture/audio/audio_thread.h"

#include <vector>

namespace tide::capture::audio {

void run_audio_thread(AudioThreadContext c) {
  std::string error;
  auto stream = c.loopback->open(c.exclusion, error);
  if (!stream) {
    c.report.set_value(std::move(error));
    return;
  }
  c.report.set_value(std::nullopt);

  std::vector<std::byte> pending;
  // Two messages' worth: a 10 ms cycle rarely brings more than one.
  pending.reserve(2 * kMessageBytes);
  const auto running = [&] { return !c.stop->load() && !c.abandoned->load(); };
  while (running()) {
    c.pause(kDrainPause);
    stream->drain(pending);
    std::size_t sent = 0;
    for (; pending.size() - sent >= kMessageBytes; sent += kMessageBytes)
      c.channel->send_bytes(
          std::span(pending).subspan(sent, kMessageBytes));  // a gone page is fine
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  // The part of a message left when the share stops is dropped with the stream.
}

}  // namespace tide::capture::audio
