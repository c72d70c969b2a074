// The socket half of the sign-in listener: opening the loopback socket, the listener thread's
// accept loop, and the hand-over of an accepted callback to the shell. The listener thread
// never touches GTK; the shell carries its web-view and window requests to the main thread.

#include "frame/signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "frame/app_state.h"
#include "frame/navigation.h"
#include "frame/view.h"
#include "platform/random/random.h"

namespace velmora::frame {

namespace url = platform::url;

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketFd::~SocketFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

struct Listener {
  SocketFd socket;
  std::uint16_t port = 0;
};

// A TCP socket on 127.0.0.1 at a port the system chooses. Close-on-exec is set atomically at
// creation: the browser is launched from this process right after, and must not inherit it.
// Sends use MSG_NOSIGNAL, which takes the place of a per-socket no-SIGPIPE option here.
std::optional<Listener> open_listener() {
  SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const int one = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(socket.get(), SIGNIN_LISTEN_BACKLOG) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

std::string make_nonce() {
  std::array<std::uint8_t, NONCE_BYTES> bytes{};
  platform::random::fill(bytes);
  return lower_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Linux hands errors that are already pending on a new connection out of accept itself, and
// asks callers to treat them as "try again" (accept(2)); they concern that one connection,
// not the listener.
bool is_pending_connection_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

enum class Accepted { Connection, Retry, Failed };

Accepted accept_one(int listener, SocketFd& connection) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection = SocketFd(fd);
      return Accepted::Connection;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || is_pending_connection_error(errno)) return Accepted::Retry;
    return Accepted::Failed;
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the browser has gone; the request counts as answered
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Serves one connection: one receive, then an answer or none. The token when the callback
// was accepted.
std::optional<std::string> serve(const SocketFd& connection, std::string_view nonce) {
  // Linux does not pass the listener's non-blocking mode on to an accepted socket; blocking
  // mode is set all the same rather than relied upon.
  (void)set_nonblocking(connection.get(), false);
  timeval timeout{};
  timeout.tv_sec = CALLBACK_READ_TIMEOUT.count();
  (void)::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::array<char, CALLBACK_REQUEST_LIMIT> buffer;
  const ssize_t received = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
  if (received <= 0) return std::nullopt;

  CallbackDecision decision =
      decide_callback(std::string_view(buffer.data(), static_cast<std::size_t>(received)), nonce);
  if (decision.kind == CallbackDecision::Kind::Silent) return std::nullopt;
  const bool accepted = decision.kind == CallbackDecision::Kind::Accepted;
  send_all(connection.get(), callback_answer(accepted));
  if (!accepted) return std::nullopt;
  return std::move(decision.token);
}

// The web view and "main" are looked up now: the instance may have been removed meanwhile.
void complete(const PendingSignin& pending, const std::string& token) {
  auto webview = pending.app.get_webview(pending.label);
  auto target = url::Url::parse(magic_link_text(pending.origin, token));
  if (!webview || !target) return;
  // Either may have gone since the look-up; the browser already shows the success page, so
  // there is nothing left to do then.
  (void)webview->navigate(target->href());
  if (auto main = pending.app.get_window(MAIN_WINDOW)) (void)main->set_focus();
}

}  // namespace

void start_signin(const shell::AppHandle& app, const std::string& label, const url::Url& start_url) {
  start_signin_with(app, label, start_url, SigninDeps{});
}

void start_signin_with(const shell::AppHandle& app, const std::string& label, const url::Url& start_url,
                       const SigninDeps& deps) {
  // The address goes to the desktop, which starts the program registered for its scheme: a
  // web address only, so a page cannot start another program with the listener's port.
  if (!is_web_scheme(start_url.scheme())) return;
  auto& state = app.state<AppState>();
  // A page that loops sign-in starts would start the browser as often; one a second at most.
  if (!state.page_limits.allow(label, PageAction::OpenBrowser)) return;
  auto listener = open_listener();
  if (!listener) return;
  std::string nonce;
  try {
    nonce = make_nonce();
  } catch (const std::system_error&) {
    return;  // no secure random bytes: no listener (the socket closes with `listener`)
  }
  const url::Url browser_url = signin_browser_url(start_url, listener->port, nonce);

  auto replaced = std::make_shared<std::atomic<bool>>(false);
  auto pending = std::make_shared<PendingSignin>(
      PendingSignin{std::move(listener->socket), std::move(nonce), start_url.origin(), label, app, replaced});
  const bool started = deps.start_thread([pending, now = deps.now] { signin_listener(std::move(*pending), now); });
  // Without a listener the callback would find nothing; the socket closes with `pending`.
  if (!started) return;
  {
    auto signins = state.signins.lock();
    auto& waiting = (*signins)[label];
    if (waiting) waiting->store(true);  // its listener ends and closes its port
    waiting = std::move(replaced);
  }

  (void)app.open_url(browser_url.href());  // no browser: the listener still waits until its deadline
}

void signin_listener(PendingSignin pending, const SigninClock& now) {
  const int listener = pending.socket.get();
  // Should this fail, accept blocks and the deadline is only tested between connections.
  (void)set_nonblocking(listener, true);
  const auto deadline = now() + SIGNIN_TIMEOUT;

  // The deadline is tested before each accept, so a connection being served when it passes
  // is still served to its end.
  while (now() < deadline) {
    // Replaced by a newer start of the same web view, whose nonce the browser now has.
    if (pending.replaced && pending.replaced->load()) return;
    SocketFd connection;
    switch (accept_one(listener, connection)) {
      case Accepted::Retry:
        std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
        continue;
      case Accepted::Failed:
        return;
      case Accepted::Connection:
        break;
    }
    if (auto token = serve(connection, pending.nonce)) {
      connection = SocketFd();  // the browser has its answer; close before handing over
      complete(pending, *token);
      return;
    }
  }
}

}  // namespace velmora::frame
