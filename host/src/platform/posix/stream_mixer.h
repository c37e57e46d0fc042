#pragma once
// Sums the sound of several playback streams, each captured on its own, into one stream of 48 kHz
// stereo float frames. Streams arrive in bursts of their own; a stream that stalls (paused, or
// slow to deliver) may hold the others back by at most `max_lag` frames, and when nothing plays
// at all the output still keeps up with the clock in silence, at most `slack` frames behind.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tide::platform::posix {

class StreamMixer {
 public:
  StreamMixer(std::size_t max_lag_frames, std::size_t slack_frames)
      : max_lag_(max_lag_frames), slack_(slack_frames) {}

  void add(std::uint32_t id);
  // No more sound comes from `id`; what it delivered still plays out.
  void end(std::uint32_t id);
  // Interleaved left/right samples; a half frame at the end waits for its other half.
  void push(std::uint32_t id, std::span<const float> samples);
  // Appends the frames that can be mixed now, as little-endian floats. `clock_frames` counts the
  // frames of real time since the capture started.
  void mix(std::uint64_t clock_frames, std::vector<std::byte>& out);

  std::size_t sources() const { return sources_.size(); }

 private:
  struct Source {
    std::vector<float> samples;  // interleaved, oldest first
    bool ended = false;
    std::size_t frames() const { return samples.size() / 2; }
  };
  std::size_t max_lag_;
  std::size_t slack_;
  std::uint64_t emitted_ = 0;
  std::map<std::uint32_t, Source> sources_;
  std::vector<float> sum_;
};

}  // namespace tide::platform::posix
