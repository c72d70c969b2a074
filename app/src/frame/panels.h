#pragma once

namespace velmora::frame {

// Gives the native web view (WebKitWebView*) the frame's alert, confirm and prompt panels.
// Runs on the main thread, through Webview::with_native.
void attach_ui_delegate(void* native_webview);

}  // namespace velmora::frame
