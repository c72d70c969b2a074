#pragma once

// How often a page may reach beyond its own web view. Window requests, marked links and
// sign-in starts all come from the page itself, without a click; a page that loops them would
// otherwise open windows and start the browser without end.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace velmora::frame {

// The clock of the limits; tests hand in one they move themselves.
using PageClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// What one page may do at most once per PAGE_ACTION_INTERVAL.
enum class PageAction {
  OpenViewer,   // open a viewer window
  OpenBrowser,  // hand an address to the default browser; a sign-in start counts as one
};
inline constexpr std::chrono::seconds PAGE_ACTION_INTERVAL{1};

class PageLimits {
 public:
  explicit PageLimits(PageClock now = steady_now) : now_(std::move(now)) {}

  // Whether the page (its web view's label) may take the action now: not when it was granted
  // the same within the last PAGE_ACTION_INTERVAL. A grant counts from now; a refusal counts
  // for nothing, so a page that keeps trying gets its next turn all the same.
  bool allow(const std::string& page, PageAction action);

 private:
  std::mutex mutex_;
  PageClock now_;
  std::map<std::pair<std::string, PageAction>, std::chrono::steady_clock::time_point> granted_;
};

}  // namespace velmora::frame
