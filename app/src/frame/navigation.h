#pragma once

// What happens when a hosted page navigates or asks for a new window: marked links open in a
// viewer window, the Google sign-in start page goes through the loopback sign-in, other sites
// go to the default browser, and everything else proceeds in the web view.

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "shell/shell.h"

namespace velmora::frame {

// The query pair app_window=1 marks a navigation that is to open in a viewer window.
inline constexpr std::string_view APP_WINDOW_KEY = "app_window";
inline constexpr std::string_view APP_WINDOW_VALUE = "1";
inline constexpr std::string_view GOOGLE_START_PATH = "/api/auth/google/start.php";
// With this query key present the start page is not diverted; it loads in the web view.
inline constexpr std::string_view GOOGLE_START_LINK_KEY = "link";

// http and https: the addresses that may open in a viewer window or start a sign-in.
inline bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
// mailto and tel: addresses without a page of their own, which a program of the desktop's takes.
inline bool is_hand_over_scheme(std::string_view scheme) { return scheme == "mailto" || scheme == "tel"; }

// Whether the navigation goes to a mail or phone address without the user having started it
// (a page's script on its own, from a timer or on loading). Browsers start the mail program or
// dialer only for the user; such a navigation is refused, so nothing opens and the page stays.
bool is_unasked_hand_over(const shell::Navigation& navigation);

// The URL without any "app_window" pair, its query written anew; nullopt when the URL carries
// no app_window=1 pair.
std::optional<platform::url::Url> strip_app_window(const platform::url::Url& url);

// Whether the URL is the Google sign-in start page of the instance: a web address (http or
// https), the start path, no "link" pair, the same host as text and the same explicit port.
// Which of the two web schemes is not compared.
bool is_google_start(const platform::url::Url& instance_url, const platform::url::Url& url);

// What the hooks of an instance web view hold. `instance_url` is the address as it was when
// the web view was made; later edits of the stored address do not reach it.
struct InstanceNavigationHandler {
  shell::AppHandle app;
  platform::url::Url instance_url;
  std::string label;  // the web view's own label, "inst-" + id
};
struct InstanceNewWindowHandler {
  shell::AppHandle app;
  platform::url::Url instance_url;
  std::string label;  // the web view's own label: what it opens counts against it
};

// Every navigation of an instance page and of its frames: true lets it proceed.
bool on_instance_navigation(const InstanceNavigationHandler& handler, const shell::Navigation& navigation);
// Every window request of an instance page; always answered Deny, since the frame opens
// viewer windows and the default browser itself.
shell::NewWindowResponse on_instance_new_window(const InstanceNewWindowHandler& handler, const std::string& url,
                                                const shell::WindowFeatures& features);

}  // namespace velmora::frame
