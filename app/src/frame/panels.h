#pragma once

// The native script panels: a page's alert, confirm and prompt become dialogs with "OK" and
// "Abbrechen" instead of the engine's own in-page dialogs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::frame {

inline constexpr int PROMPT_FIELD_WIDTH = 320;
inline constexpr int PROMPT_FIELD_HEIGHT = 24;

// Gives the native web view (WebKitWebView*) the frame's alert, confirm and prompt panels, once
// per web view; later calls for the same web view change nothing. Runs on the main thread,
// through Webview::with_native. A null pointer is ignored.
void attach_ui_delegate(void* native_webview);

// Who asks, as the title of a panel and the first line of its body: the host of the page's
// address, with its port when the address names one (a hidden instance's panel shows over
// another page). A blob: address names the host of the page that made the blob, the origin it
// wraps. A page without a host of its own (about:, data:, a blob of an opaque origin, an
// address that does not parse) is named by the host of `instance_address`, the address its web
// view was opened with: the instance's for an instance page, one of the instance's own for its
// viewers. When that names no host either: the page's scheme and a colon ("about:"), or nothing.
std::string panel_title(std::string_view page_address, std::string_view instance_address);

// A page's second panel offers to block its further panels, however long after the first it
// comes; so does the first panel of a new document when it follows an answer within this time
// (a page that reloads itself between panels).
inline constexpr std::chrono::seconds SUCCESSIVE_PANEL_WINDOW{3};
inline constexpr std::string_view BLOCK_PANELS_TEXT = "Weitere Dialoge dieser Seite unterdrücken";

// How one web view's panels follow each other. A page that shows the next panel as soon as
// one is answered, or a little later each time, would leave the user nothing else to do; from
// the document's second panel on, the panel offers a check box that blocks the page's further
// panels. A blocked page's panels are answered at once, as by "Abbrechen" (alert goes on,
// confirm gives false, prompt null), until a new document loads in the web view.
class PanelPace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  bool blocked() const { return blocked_; }
  // Whether a panel that opens now offers the check box.
  bool offers_blocking(TimePoint now) const {
    if (answered_in_document_) return true;
    return last_answer_ && now >= *last_answer_ && now - *last_answer_ <= SUCCESSIVE_PANEL_WINDOW;
  }
  // The user answered a panel; `block` when the check box was ticked.
  void answered(TimePoint now, bool block) {
    last_answer_ = now;
    answered_in_document_ = true;
    blocked_ = blocked_ || block;
  }
  // A new document: its panels are shown again, and counted from its first. The time of the
  // last answer stays, so a page that reloads itself right after an answer is still offered
  // the check box.
  void new_document() {
    blocked_ = false;
    answered_in_document_ = false;
  }

 private:
  std::optional<TimePoint> last_answer_;
  bool answered_in_document_ = false;  // a panel of the current document was answered
  bool blocked_ = false;
};

}  // namespace velmora::frame
