#pragma once

// Whether a download is worth waiting for once no window is left. The program then runs on only
// for its downloads, so one that stalls, or that trickles in a byte now and then, must not keep
// it alive: a download is given up when nothing has arrived for DOWNLOAD_STALL_LIMIT, or when,
// having run for DOWNLOAD_PACE_WINDOW at least, it received less than DOWNLOAD_PACE_MINIMUM
// within the last DOWNLOAD_PACE_WINDOW.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace velmora::shell {

inline constexpr std::chrono::seconds DOWNLOAD_STALL_LIMIT{30};
inline constexpr std::chrono::seconds DOWNLOAD_PACE_WINDOW{60};
inline constexpr std::uint64_t DOWNLOAD_PACE_MINIMUM = 64 * 1024;

class DownloadPace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit DownloadPace(TimePoint start) : start_(start), last_(start) {}

  // `bytes` more arrived at `now`.
  void received(TimePoint now, std::uint64_t bytes);

  // Whether the download, judged at `now`, is to be given up.
  bool too_slow(TimePoint now) const;

 private:
  // Whole seconds since the start; a clock that went back counts as the start.
  std::int64_t second_of(TimePoint t) const;

  TimePoint start_;
  TimePoint last_;  // the start, then the last data that came
  // Bytes per whole second since the start, for the seconds of the last window only: at most
  // one entry more than the window has seconds, however long the download runs.
  std::deque<std::pair<std::int64_t, std::uint64_t>> per_second_;
};

}  // namespace velmora::shell
