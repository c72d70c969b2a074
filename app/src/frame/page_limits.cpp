#include "frame/page_limits.h"

#include <algorithm>

namespace velmora::frame {

std::string PageLimits::instance_of(const std::string& page) const {
  auto it = owners_.find(page);
  return it == owners_.end() ? page : it->second;
}

void PageLimits::adopt(const std::string& viewer, const std::string& opener, const std::vector<std::string>& windows) {
  std::lock_guard lock(mutex_);
  std::erase_if(owners_, [&](const auto& entry) {
    return std::find(windows.begin(), windows.end(), entry.first) == windows.end();
  });
  // A viewer opened by a viewer belongs to the instance that the opening viewer belongs to.
  owners_[viewer] = instance_of(opener);
}

bool PageLimits::allow(const std::string& page, PageAction action) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Grants older than the interval decide nothing any more; so the table holds only the
  // instances that acted within the last second, however many pages have come and gone.
  std::erase_if(granted_, [&](const auto& entry) { return now - entry.second >= PAGE_ACTION_INTERVAL; });
  auto [it, fresh] = granted_.try_emplace({instance_of(page), action}, now);
  return fresh;
}

}  // namespace velmora::frame
