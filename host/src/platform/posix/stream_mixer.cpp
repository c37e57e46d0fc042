/*
 * Mixes streams of interleaved two-channel float samples, keyed by id. add and push buffer samples
 * and end marks a stream finished. mix emits the summed frames as raw native floats, and each
 * stream that has ended and emptied is removed.
 */
#include "platform/posix/stream_mixer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tide::platform::posix {

static_assert(std::endian::native == std::endian::little, "the page reads little-endian floats");

void StreamMixer::add(std::uint32_t id) {
  // Adding an existing id makes it live again and keeps its buffered samples.
  sources_[id].ended = false;
}

void StreamMixer::end(std::uint32_t id) {
  const auto it = sources_.find(id);
  if (it != sources_.end()) it->second.ended = true;
}

void StreamMixer::push(std::uint32_t id, std::span<const float> samples) {
  // Pushing to an unknown id creates it as a live stream.
  auto& s = sources_[id].samples;
  s.insert(s.end(), samples.begin(), samples.end());
}

void StreamMixer::mix(std::uint64_t clock_frames, std::vector<std::byte>& out) {
  std::size_t most = 0;
  std::size_t least_live = SIZE_MAX;
  for (const auto& [id, s] : sources_) {
    most = std::max(most, s.frames());
    if (!s.ended) least_live = std::min(least_live, s.frames());
  }
  // Every live stream has this much; a stream further behind than the lag allows is given silence.
  std::size_t n = least_live == SIZE_MAX ? most : least_live;
  // Suppose max_lag_ is 150, slack_ is 20 and emitted_ is 1000. With a live stream A at 300
  // frames, a live stream B at 100 and a clock of 1050, n is first 100, then 300 − 150 = 150. The
  // clock term, 1050 − 1020 = 30, changes nothing. B gives its 100 frames and silence for the
  // other 50.
  if (most > max_lag_) n = std::max(n, most - max_lag_);
  if (clock_frames > emitted_ + slack_)
    n = std::max<std::size_t>(n, static_cast<std::size_t>(clock_frames - emitted_ - slack_));
  if (n == 0) return;

  sum_.assign(2 * n, 0.0f);
  for (auto& [id, s] : sources_) {
    // A stream with fewer than n frames gives all it has; the rest of its share stays as the zeros
    // of sum_.
    const std::size_t take = 2 * std::min(n, s.frames());
    for (std::size_t i = 0; i < take; ++i) sum_[i] += s.samples[i];
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(take));
  }
  std::erase_if(sources_, [](const auto& e) { return e.second.ended && e.second.frames() == 0; });
  // The sum of loud streams may pass full scale; the page expects samples within it.
  for (auto& v : sum_) v = std::clamp(v, -1.0f, 1.0f);
  const auto at = out.size();
  out.resize(at + sum_.size() * sizeof(float));
  std::memcpy(out.data() + at, sum_.data(), sum_.size() * sizeof(float));
  // emitted_ counts frames, which the clock comparison above measures against clock_frames.
  emitted_ += n;
}

}  // namespace tide::platform::posix
