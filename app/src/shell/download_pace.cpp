#include "shell/download_pace.h"

namespace velmora::shell {

namespace {
constexpr std::int64_t WINDOW_SECONDS = std::chrono::duration_cast<std::chrono::seconds>(DOWNLOAD_PACE_WINDOW).count();
}  // namespace

std::int64_t DownloadPace::second_of(TimePoint t) const {
  if (t <= start_) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t - start_).count();
}

void DownloadPace::received(TimePoint now, std::uint64_t bytes) {
  last_ = now;
  const std::int64_t second = second_of(now);
  if (!per_second_.empty() && per_second_.back().first >= second)
    per_second_.back().second += bytes;  // the same second (or a clock that went back)
  else
    per_second_.emplace_back(second, bytes);
  while (per_second_.front().first < second - WINDOW_SECONDS) per_second_.pop_front();
}

bool DownloadPace::too_slow(TimePoint now) const {
  if (now - last_ >= DOWNLOAD_STALL_LIMIT) return true;
  if (now - start_ < DOWNLOAD_PACE_WINDOW) return false;
  // The seconds counted reach back between one window and one second more: a download is given
  // up only when it was slow for the whole window.
  const std::int64_t from = second_of(now) - WINDOW_SECONDS;
  std::uint64_t recent = 0;
  for (const auto& [second, bytes] : per_second_)
    if (second >= from) recent += bytes;
  return recent < DOWNLOAD_PACE_MINIMUM;
}

}  // namespace velmora::shell
