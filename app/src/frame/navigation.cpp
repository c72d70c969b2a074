#include "frame/navigation.h"

#include <algorithm>
#include <utility>

#include "frame/signin.h"
#include "frame/store.h"
#include "frame/viewer.h"

namespace velmora::frame {

using platform::url::FormPairs;
using platform::url::Url;

namespace {

FormPairs query_pairs(const Url& url) {
  auto query = url.query();
  return query ? platform::url::form_urlencoded_parse(*query) : FormPairs{};
}

// A viewer window shows web pages only: a remote page must not open local files, data: or
// the app's own pages in a window of ours. Anything else opens nothing.
void open_viewer_for_web_page(const shell::AppHandle& app, const std::string& page, const Url& url) {
  if (!is_web_scheme(url.scheme())) return;
  open_viewer_for(app, page, url.href());
}

}  // namespace

std::optional<Url> strip_app_window(const Url& url) {
  const FormPairs pairs = query_pairs(url);
  const bool marked = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return pair.first == APP_WINDOW_KEY && pair.second == APP_WINDOW_VALUE;
  });
  if (!marked) return std::nullopt;

  FormPairs kept;
  for (const auto& pair : pairs)
    if (pair.first != APP_WINDOW_KEY) kept.push_back(pair);
  Url stripped = url;
  if (kept.empty())
    stripped.set_query(std::nullopt);
  else
    stripped.set_query(platform::url::form_urlencoded_serialize(kept));
  return stripped;
}

bool is_google_start(const Url& instance_url, const Url& url) {
  // The start page is handed to the desktop, which starts whatever program is registered for
  // the scheme; only a web address may go that way.
  if (!is_web_scheme(url.scheme())) return false;
  if (url.pathname() != GOOGLE_START_PATH) return false;
  const FormPairs pairs = query_pairs(url);
  if (std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == GOOGLE_START_LINK_KEY; }))
    return false;
  // Explicit ports only: the parser drops a scheme's default port, so an http start page on
  // the host of an https instance counts too.
  return url.host_text() == instance_url.host_text() && url.port() == instance_url.port();
}

bool is_unasked_hand_over(const shell::Navigation& navigation) {
  if (navigation.user_gesture) return false;
  auto url = Url::parse(navigation.url);
  return url && is_hand_over_scheme(url->scheme());
}

bool on_instance_navigation(const InstanceNavigationHandler& handler, const shell::Navigation& navigation) {
  // A mail or phone address that the user went to proceeds: the engine, which cannot show it,
  // hands the main frame's to on_unshown_address (a frame's goes nowhere).
  if (is_unasked_hand_over(navigation)) return false;
  auto url = Url::parse(navigation.url);
  if (!url) return true;  // nothing of ours to recognise; the engine decides what it can load
  if (auto stripped = strip_app_window(*url)) {
    open_viewer_for_web_page(handler.app, handler.label, *stripped);
    return false;  // the page stays where it was, whether or not a window opened
  }
  if (is_google_start(handler.instance_url, *url)) {
    start_signin(handler.app, handler.label, *url);
    return false;
  }
  return true;
}

shell::NewWindowResponse on_instance_new_window(const InstanceNewWindowHandler& handler, const std::string& text,
                                                const shell::WindowFeatures&) {
  auto url = Url::parse(text);
  if (!url) return shell::NewWindowResponse::Deny;
  if (same_site(handler.instance_url, *url))
    open_viewer_for_web_page(handler.app, handler.label, *url);
  else
    open_in_default_browser(handler.app, handler.label, url->href());  // web, mail and phone addresses only
  return shell::NewWindowResponse::Deny;
}

}  // namespace velmora::frame
