#pragma once

// How often an instance may reach beyond its own pages. Window requests, marked links and
// sign-in starts all come from the pages themselves, without a click; an instance that loops
// them would otherwise open windows and start the browser without end. The limits count per
// instance: its page and every viewer window opened for it together, so a page cannot multiply
// its turns by opening viewers that each ask in turn.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::frame {

// The clock of the limits; tests hand in one they move themselves.
using PageClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// What one instance may do at most once per PAGE_ACTION_INTERVAL.
enum class PageAction {
  OpenViewer,   // open a viewer window
  OpenBrowser,  // hand an address to the default browser; a sign-in start counts as one
};
inline constexpr std::chrono::seconds PAGE_ACTION_INTERVAL{1};

class PageLimits {
 public:
  explicit PageLimits(PageClock now = steady_now) : now_(std::move(now)) {}

  // Records that the viewer window `viewer` was opened for the page `opener` (an instance web
  // view's label, or a viewer's): from now on what the viewer does counts with the opener's
  // instance. `windows` are the labels of the windows there are now; viewers not among them
  // have gone, and their entries go too, so the table never outgrows the open viewers.
  void adopt(const std::string& viewer, const std::string& opener, const std::vector<std::string>& windows);

  // Whether `page` (a web view's label) may take the action now: not when its instance was
  // granted the same within the last PAGE_ACTION_INTERVAL. A grant counts from now; a refusal
  // counts for nothing, so an instance that keeps trying gets its next turn all the same.
  bool allow(const std::string& page, PageAction action);

 private:
  // The page whose turns `page` uses: its instance's web view for a viewer that was opened for
  // one, else `page` itself.
  std::string instance_of(const std::string& page) const;

  std::mutex mutex_;
  PageClock now_;
  std::map<std::pair<std::string, PageAction>, std::chrono::steady_clock::time_point> granted_;
  std::map<std::string, std::string> owners_;  // open viewer's label -> its instance's web view
};

}  // namespace velmora::frame
