/*
 * Builds the page scripts: the link-click script as it stands, then the footer template with its
 * platform mark replaced.
 */
#include "frame/page_scripts.h"

namespace velmora::frame {

namespace {
constexpr std::string_view PLATFORM_MARK = "{{platform}}";
}

std::string footer_script(std::string_view platform) {
  std::string script(FOOTER_SCRIPT);
  // Only the first mark is replaced; a template without any mark comes back unchanged.
  if (auto at = script.find(PLATFORM_MARK); at != std::string::npos) script.replace(at, PLATFORM_MARK.size(), platform);
  return script;
}

std::vector<std::string> page_scripts() { return {std::string(LINK_CLICK_SCRIPT), footer_script(PLATFORM_WORD)}; }

}  // namespace velmora::frame
