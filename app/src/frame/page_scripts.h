#pragma once

#include <string>
#include <string_view>
#include <vector>

// The scripts' texts, compiled in from link_click.js and footer.js.
extern const std::string_view velmora_link_click_js;
extern const std::string_view velmora_footer_js;

namespace velmora::frame {

// Turns a plain click on a same-origin link with target "_blank" into a navigation marked
// app_window=1.
inline constexpr const std::string_view& LINK_CLICK_SCRIPT = ::velmora_link_click_js;
// Adds " · App <version> (<platform>)" to the web application's footer. A template: the
// platform word goes into it through footer_script.
inline constexpr const std::string_view& FOOTER_SCRIPT = ::velmora_footer_js;

// The platform word of the footer.
inline constexpr std::string_view PLATFORM_WORD = "Linux";

// FOOTER_SCRIPT with the platform word written in.
std::string footer_script(std::string_view platform);

// The page scripts every instance web view and viewer window gets, in order (main frame only):
// LINK_CLICK_SCRIPT, then the footer script with PLATFORM_WORD.
std::vector<std::string> page_scripts();

}  // namespace velmora::frame
