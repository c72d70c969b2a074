// When a download that runs on without a window is given up: after half a minute without data,
// or after a minute in which less than 64 KiB arrived.

#include <gtest/gtest.h>

#include <vector>

#include "shell/download_pace.h"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// Data arrives (bytes > 0) or the download is judged (bytes == 0), at a time since its start.
struct Step {
  std::chrono::milliseconds at;
  std::uint64_t bytes;
  bool too_slow = false;  // for a judgement
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(DownloadPace, StalledOrTricklingDownloadsAreGivenUp) {
  constexpr std::uint64_t KiB = 1024;
  const Case cases[] = {
      {"nothing after the start",
       {{0ms, 0, false}, {29999ms, 0, false}, {30s, 0, true}}},
      {"nothing for half a minute after some data",
       {{0ms, 0, false}, {10s, 300 * KiB}, {39999ms, 0, false}, {40s, 0, true}}},
      {"4 KiB, then a byte every 25 s: kept for a minute, then given up",
       {{0ms, 4 * KiB}, {25s, 1}, {50s, 1}, {59999ms, 0, false}, {60s, 0, true}, {75s, 1}, {76s, 0, true}}},
      {"64 KiB within the last minute is enough",
       {{0ms, 1}, {20s, 32 * KiB}, {50s, 32 * KiB}, {60s, 0, false}, {70s, 1}, {80s, 0, false}, {81s, 0, true}}},
      {"a byte short of 64 KiB is not",
       {{0ms, 1}, {20s, 32 * KiB}, {50s, 32 * KiB - 2}, {70s, 1}, {80s, 0, true}}},
      {"slow at first, then fast enough",
       {{0ms, 1}, {30s, 1}, {59s, 64 * KiB}, {60s, 0, false}, {90s, 1}, {115s, 1}, {119s, 0, false},
        {121s, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadPace::TimePoint start{1h};
    DownloadPace pace(start);
    for (const Step& step : c.steps) {
      if (step.bytes > 0) {
        pace.received(start + step.at, step.bytes);
      } else {
        EXPECT_EQ(pace.too_slow(start + step.at), step.too_slow) << "at " << step.at.count() << " ms";
      }
    }
  }
}

// 2 KiB a second, 120 KiB a minute, for an hour: never too slow; and once it stops, given up.
TEST(DownloadPace, ASteadyDownloadRunsOnForAnHour) {
  const DownloadPace::TimePoint start{1h};
  DownloadPace pace(start);
  for (int s = 0; s < 3600; ++s) {
    pace.received(start + std::chrono::seconds(s), 2048);
    ASSERT_FALSE(pace.too_slow(start + std::chrono::seconds(s) + 999ms)) << s;
  }
  EXPECT_FALSE(pace.too_slow(start + 3600s + 28s));
  EXPECT_TRUE(pace.too_slow(start + 3600s + 29s));
}

// A clock that goes back (or a judgement before the start) gives up nothing early.
TEST(DownloadPace, TimeBeforeTheStartCountsAsTheStart) {
  const DownloadPace::TimePoint start{1h};
  DownloadPace pace(start);
  pace.received(start - 5s, 100);
  EXPECT_FALSE(pace.too_slow(start - 10s));
  EXPECT_FALSE(pace.too_slow(start + 20s));
}

}  // namespace
}  // namespace velmora::shell
