#include "frame/page_limits.h"

namespace velmora::frame {

bool PageLimits::allow(const std::string& page, PageAction action) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Grants older than the interval decide nothing any more; so the table holds only the pages
  // that acted within the last second, however many pages have come and gone.
  std::erase_if(granted_, [&](const auto& entry) { return now - entry.second >= PAGE_ACTION_INTERVAL; });
  auto [it, fresh] = granted_.try_emplace({page, action}, now);
  return fresh;
}

}  // namespace velmora::frame
