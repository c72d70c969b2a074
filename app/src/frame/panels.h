#pragma once

// The native script panels: a page's alert, confirm and prompt become application-modal
// dialogs with "OK" and "Abbrechen" instead of the engine's own in-page dialogs.

namespace velmora::frame {

inline constexpr int PROMPT_FIELD_WIDTH = 320;
inline constexpr int PROMPT_FIELD_HEIGHT = 24;

// Gives the native web view (WebKitWebView*) the frame's alert, confirm and prompt panels, once
// per web view; later calls for the same web view change nothing. Runs on the main thread,
// through Webview::with_native. A null pointer is ignored.
void attach_ui_delegate(void* native_webview);

}  // namespace velmora::frame
