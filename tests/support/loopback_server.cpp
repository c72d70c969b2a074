/*
 * Serves fixed pages on a loopback port from one accepting thread, hands paths that have a
 * responder to threads of their own, and records every request target. The constructor binds a
 * port the kernel picks and reads it back; start() begins listening and runs serve() on thread_;
 * the destructor sets stop_, joins the serving thread, then the responder threads, and closes the
 * listener. headers_, responders_, requests_ and responding_ are shared between the test's threads
 * and the serving thread under mutex_.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace velmora::test {

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages, State state) : pages_(std::move(pages)) {
  // A bound socket keeps the port from everyone else; until it listens, the kernel refuses
  // connections to it.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so bind takes a free port; getsockname then reports
  // it, say 41235, which url() puts into every address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot bind on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  if (state == State::Up) start();
}

void LoopbackServer::start() {
  // A server made Up was already started by its constructor, so a second call does nothing; a
  // backlog of 16 lets connections queue while one is being answered.
  if (thread_.joinable()) return;
  if (listen(listener_, 16) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // serve() polls in 50 ms slices and checks stop_ in both of its loops, so the join waits about
  // one slice plus any answer being sent. Responder threads are joined only after the serving
  // thread, so no new one is added to responding_ while it is walked.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& responder : responding_) responder.join();
  close(listener_);
}

void LoopbackServer::set_responder(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(responder);
}

// send may write only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE that would end the test process.
bool LoopbackServer::send_all(int socket, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::set_headers(const std::string& path, std::string headers) {
  std::lock_guard lock(mutex_);
  headers_[path] = std::move(headers);
}

// One connection at a time: the head is read up to its blank line, any body is ignored, and the
// answer is written before the next accept.
void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // WebKit may open a connection ahead of time and send nothing on it; waiting in short
    // slices lets the server stop without sitting out the whole timeout.
    int idle_slices = 0;
    // 40 idle slices of 50 ms give about 2 s without data; after that the connection is answered
    // with whatever arrived, possibly nothing, which yields an empty target and path.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_ && idle_slices < 40) {
      pollfd c{client, POLLIN, 0};
      int ready = poll(&c, 1, 50);
      if (ready < 0) break;
      if (ready == 0) {
        ++idle_slices;
        continue;
      }
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, std::size_t(n));
    }
    // The target lies between the first two spaces: "GET /a?x=1 HTTP/1.1" gives "/a?x=1", recorded
    // whole, while the lookups use the path "/a".
    std::string target;
    if (auto space = request.find(' '); space != std::string::npos)
      target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    std::string path = target.substr(0, target.find('?'));
    std::string response;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      // The responder is copied into its thread under the lock, so a later set_responder does not
      // change one already running; the thread owns and closes the socket, which is why this loop
      // skips its own close.
      if (auto responder = responders_.find(path); responder != responders_.end()) {
        responding_.emplace_back([client, respond = responder->second] {
          respond(client);
          close(client);
        });
        continue;
      }
      auto page = pages_.find(path);
      if (page == pages_.end()) {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        // Given headers replace the default Content-Type line entirely and are joined straight
        // before Content-Length, so they must carry their own Content-Type and end in CRLF.
        std::string extra = headers_.count(path) != 0 ? headers_[path] : "Content-Type: text/html\r\n";
        response = "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(page->second.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page->second;
      }
    }
    // A peer that has gone ends the send quietly; the connection is closed either way.
    for (std::size_t sent = 0; sent < response.size();) {
      ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    close(client);
  }
}

// Reads the command's standard output until end of file; returns an empty string when popen fails,
// and the exit status is dropped.
std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace velmora::test
