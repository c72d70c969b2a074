#pragma once

// The desktop's default browser, file manager and mail/phone handler for a test: a script that
// records every URI it is started with. It is named as the default for http, https, mailto,
// tel, a few other schemes (smb, ftp, ssh, ws, wss, x-test) and folders (inode/directory) in
// $XDG_CONFIG_HOME/mimeapps.list, with its desktop entry
// in $XDG_DATA_HOME/applications, so GIO (g_app_info_launch_default_for_uri) starts it for
// every URI the program opens. Make it before the program first asks GIO for a handler. It also
// keeps the environment that it was started with, each time.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

class RecordingBrowser {
 public:
  // `then` is more shell script, run after the URI has been recorded with the URI in "$1"
  // (the sign-in test's browser can answer the callback there, for instance).
  explicit RecordingBrowser(const std::string& then = {});
  RecordingBrowser(const RecordingBrowser&) = delete;
  RecordingBrowser& operator=(const RecordingBrowser&) = delete;

  // The URIs the script was started with so far, in order.
  std::vector<std::string> uris() const;
  // Waits until at least `count` URIs have been recorded; false at the timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // The environment of each start so far (name -> value), one for each recorded URI, in no
  // particular order. A start's environment is kept before its URI is recorded.
  std::vector<std::map<std::string, std::string>> environments() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path record_;
};

}  // namespace velmora::test
