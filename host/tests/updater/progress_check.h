#pragma once
// What a download must report: the length first, then every piece, then the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/updater/updater.h"

namespace tide::test {

inline void expect_whole_download_reported(const std::vector<shell::updater::Progress>& events,
                                           std::uint64_t size) {
  using Kind = shell::updater::Progress::Kind;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Kind::started);
  EXPECT_EQ(events.front().content_length, size);
  EXPECT_EQ(events.back().kind, Kind::finished);
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Kind::chunk);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, size);
}

}  // namespace tide::test
