#pragma once

// The desktop's default handler for http, https, mailto and tel replaced by a small script that
// records every URL it is handed, one per line. It is installed into the test's own XDG folders
// (xvfb-run-test gives each run fresh ones), so GIO launches it for every address the
// application opens in "the browser". Construct it before the application starts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

class RecordingBrowser {
 public:
  RecordingBrowser();

  // The URLs handed over so far, in order.
  std::vector<std::string> urls() const;
  // Waits until at least `count` URLs have arrived; false at the timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path log_;
};

}  // namespace velmora::test
