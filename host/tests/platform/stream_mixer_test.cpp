// Mixing separately captured playback streams: alignment, stalled and ended streams, silence on
// the clock, full scale.
#include "platform/posix/stream_mixer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tide::platform::posix {
namespace {

// Builds interleaved stereo frames whose right sample is the negated left one, so left() can tell
// if channels were swapped or shifted.
std::vector<float> frames(std::initializer_list<float> left_values) {
  std::vector<float> out;
  for (const float v : left_values) {
    out.push_back(v);
    out.push_back(-v);
  }
  return out;
}

// The left samples of what a mix appended.
std::vector<float> left(const std::vector<std::byte>& bytes) {
  // memcpy avoids reading the bytes through a float pointer; a trailing partial float is dropped.
  std::vector<float> all(bytes.size() / sizeof(float));
  std::memcpy(all.data(), bytes.data(), all.size() * sizeof(float));
  std::vector<float> out;
  for (std::size_t i = 0; i < all.size(); i += 2) {
    EXPECT_EQ(all[i + 1], -all[i]) << "channels swapped or shifted at frame " << i / 2;
    out.push_back(all[i]);
  }
  return out;
}

auto Near(std::vector<float> expected) {
  // Compares element by element within 1e-6 and fails if the sizes differ.
  return ::testing::Pointwise(::testing::FloatNear(1e-6f), expected);
}

TEST(StreamMixer, SumsWhatEveryLiveStreamHas) {
  StreamMixer mixer(/*max_lag=*/4, /*slack=*/1000);
  mixer.add(1);
  mixer.add(2);
  mixer.push(1, frames({0.1f, 0.2f, 0.3f}));
  mixer.push(2, frames({0.5f}));
  std::vector<std::byte> out;
  mixer.mix(0, out);
  // 0.1 + 0.5 = 0.6. Stream 2 has only one frame, so only one frame is mixed.
  EXPECT_THAT(left(out), Near({0.6f}));
  // The rest of stream 1 waits for stream 2, and lines up with what it sends next.
  mixer.push(2, frames({0.25f, 0.5f}));
  out.clear();
  mixer.mix(0, out);
  // Stream 1's 0.2 and 0.3 line up with stream 2's 0.25 and 0.5, giving 0.45 and 0.8.
  EXPECT_THAT(left(out), Near({0.45f, 0.8f}));
}

TEST(StreamMixer, StalledStreamHoldsTheOthersBackOnlyUpToTheLag) {
  StreamMixer mixer(/*max_lag=*/2, /*slack=*/1000);
  mixer.add(1);
  mixer.add(2);  // paused: never sends
  mixer.push(1, frames({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
  std::vector<std::byte> out;
  mixer.mix(0, out);
  // With max_lag 2, stream 1's five frames yield three and the last two are held for the silent
  // stream.
  EXPECT_THAT(left(out), Near({0.1f, 0.2f, 0.3f}));
  out.clear();
  mixer.mix(0, out);
  // Nothing new has arrived, so the held frames stay held.
  EXPECT_TRUE(out.empty());
}

TEST(StreamMixer, EndedStreamPlaysOutAndStopsHoldingBack) {
  StreamMixer mixer(/*max_lag=*/100, /*slack=*/1000);
  mixer.add(1);
  mixer.add(2);
  mixer.push(1, frames({0.1f, 0.2f}));
  mixer.end(1);
  std::vector<std::byte> out;
  mixer.mix(0, out);
  // Ending stream 1 does not release its frames while stream 2 is live and still has a lag of 100
  // to spend.
  EXPECT_TRUE(out.empty()) << "stream 2 is live and has sent nothing yet";
  mixer.end(2);
  mixer.mix(0, out);
  EXPECT_THAT(left(out), Near({0.1f, 0.2f}));
  // Once both have ended and played out, both are removed.
  EXPECT_EQ(mixer.sources(), 0u);
}

TEST(StreamMixer, KeepsUpWithTheClockInSilenceWhenNothingPlays) {
  StreamMixer mixer(/*max_lag=*/10, /*slack=*/100);
  std::vector<std::byte> out;
  mixer.mix(100, out);
  EXPECT_TRUE(out.empty());
  mixer.mix(150, out);
  // With no sources, moving the clock from 100 to 150 yields 50 silent frames; the same clock
  // again yields nothing.
  EXPECT_EQ(left(out), std::vector<float>(50, 0.0f));
  out.clear();
  mixer.mix(150, out);
  EXPECT_TRUE(out.empty());
}

TEST(StreamMixer, ClampsToFullScaleAndKeepsHalfFramesForLater) {
  StreamMixer mixer(/*max_lag=*/10, /*slack=*/1000);
  mixer.add(1);
  mixer.add(2);
  mixer.push(1, frames({0.8f}));
  mixer.push(2, frames({0.8f}));
  const std::vector<float> half = {0.25f};
  mixer.push(1, half);
  std::vector<std::byte> out;
  mixer.mix(0, out);
  // 0.8 + 0.8 = 1.6 is clamped to 1.0. The lone 0.25 is only a left sample and waits as half a
  // frame.
  EXPECT_THAT(left(out), Near({1.0f}));
  const std::vector<float> other_half = {-0.25f};
  mixer.push(1, other_half);
  mixer.push(2, frames({0.0f}));
  out.clear();
  mixer.mix(0, out);
  // The -0.25 completes that frame, and with stream 2's 0.0 the mix is 0.25 on the left and -0.25
  // on the right.
  EXPECT_THAT(left(out), Near({0.25f}));
}

}  // namespace
}  // namespace tide::platform::posix
