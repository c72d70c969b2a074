#pragma once

// Test fixtures that run beside a real GTK application: a loopback HTTP server for the pages
// that web views load, and a way to run a command line (xdotool, for instance).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

// Serves fixed pages on 127.0.0.1 (any path not listed: 404) and records request targets.
class LoopbackServer {
 public:
  // Down: the port is taken but nothing listens there yet, so connections are refused (a server
  // that is down) until start().
  enum class State { Up, Down };
  explicit LoopbackServer(std::map<std::string, std::string> pages, State state = State::Up);  // path -> HTML
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Brings a server made Down up on its port.
  void start();
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;
  // Adds raw headers to the response of one path.
  void set_headers(const std::string& path, std::string headers);

  // The response to one path written by the test itself on the raw connection (for a slow
  // body or a dropped connection), on a thread of its own; the connection is closed when the
  // responder returns. The server's destructor waits for running responders.
  using Responder = std::function<void(int socket)>;
  void set_responder(const std::string& path, Responder responder);
  // Writes all bytes; false when the peer has gone.
  static bool send_all(int socket, std::string_view bytes);

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> headers_;
  std::map<std::string, Responder> responders_;
  std::vector<std::thread> responding_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs a command line and returns its standard output.
std::string run_command(const std::string& command);

}  // namespace velmora::test
