#pragma once

// Test fixtures that run beside a real GTK application: a loopback HTTP server for the pages
// that web views load, and a way to run a command line (xdotool, for instance).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// Serves fixed pages on 127.0.0.1 (any path not listed: 404) and records request targets.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> pages);  // path -> HTML
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;
  // Adds raw headers to the response of one path.
  void set_headers(const std::string& path, std::string headers);

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> headers_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs a command line and returns its standard output.
std::string run_command(const std::string& command);

}  // namespace velmora::test
