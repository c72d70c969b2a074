#pragma once

// Google sign-in through the default browser: Google refuses embedded web views, so the start
// page opens in the browser and the result comes back to a one-shot HTTP listener on
// 127.0.0.1. The decision on a received request is a pure function (decide_callback), kept
// apart from the socket loop so that it can be tested and fuzzed on its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url/url.h"
#include "shell/shell.h"

namespace velmora::frame {

inline constexpr std::chrono::seconds SIGNIN_TIMEOUT{300};           // lifetime of a listener
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};  // pause when no connection waits
inline constexpr std::chrono::seconds CALLBACK_READ_TIMEOUT{2};      // receive timeout of a connection
inline constexpr std::size_t CALLBACK_REQUEST_LIMIT = 4096;          // the one receive per connection
inline constexpr std::size_t NONCE_BYTES = 16;                       // 32 hexadecimal characters
inline constexpr std::size_t TOKEN_HEX_LENGTH = 64;                  // required token length in bytes
inline constexpr int SIGNIN_LISTEN_BACKLOG = 128;

// Names on the wire.
inline constexpr std::string_view APP_PORT_KEY = "app_port";
inline constexpr std::string_view APP_NONCE_KEY = "app_nonce";
inline constexpr std::string_view CALLBACK_PATH = "/anmelden";
inline constexpr std::string_view CALLBACK_TOKEN_KEY = "token";
inline constexpr std::string_view CALLBACK_NONCE_KEY = "nonce";

// A socket descriptor that closes itself when it goes.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Everything one attempt's listener owns; released (and the socket closed) when its thread ends.
struct PendingSignin {
  SocketFd socket;     // bound to 127.0.0.1 at the chosen port, listening
  std::string nonce;   // expected nonce, 32 lowercase hexadecimal characters
  std::string origin;  // serialised origin of the start URL
  std::string label;   // the instance web view that started the attempt
  shell::AppHandle app;
  // Set when a newer start of the same web view replaces this attempt; none for an attempt
  // that nothing can replace.
  std::shared_ptr<const std::atomic<bool>> replaced;
};

// The clock the listener's deadline is counted on: monotonic, so that it does not advance
// while the computer sleeps. Tests hand in a clock they can move.
using SigninClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

// Starts `body` on a detached thread; false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached(std::function<void()> body);

// What an attempt takes from its surroundings: the clock of the listener's deadline and the way
// its thread starts. start_signin uses the defaults; tests hand in their own.
struct SigninDeps {
  SigninClock now = monotonic_now;
  ThreadStarter start_thread = start_detached;
};

// Opens the one-shot loopback listener for a Google sign-in started in the instance web view
// `label`, and hands the start page, with the listener's port and nonce added, to the default
// browser. Called on the main thread; failures end it silently. A start page that is no http
// or https address starts nothing. Each web view has one sign-in at a time: a new one ends
// the listener of the one before. A start within PAGE_ACTION_INTERVAL of the last one that the
// per-page limit let through for this web view (or of its last hand-over of a window request
// to the browser) is dropped whole: no listener, no browser. When the listener's thread cannot
// be started, the socket is closed, no browser opens and an earlier attempt goes on waiting.
void start_signin(const shell::AppHandle& app, const std::string& label, const platform::url::Url& start_url);
void start_signin_with(const shell::AppHandle& app, const std::string& label, const platform::url::Url& start_url,
                       const SigninDeps& deps);

// The body of the listener thread: serves connections one after the other until one carries
// the callback, the deadline passes, the attempt is replaced or accepting fails. An accepted
// callback navigates the web view to the magic-link page and brings "main" to the front, both
// through the shell.
void signin_listener(PendingSignin pending, const SigninClock& now = monotonic_now);

// ---- Pure pieces -----------------------------------------------------------------------------

// Each byte as two lowercase hexadecimal digits.
std::string lower_hex(std::string_view bytes);

// The start URL with app_port and app_nonce appended, form-encoded, after its own query and
// before its fragment.
platform::url::Url signin_browser_url(const platform::url::Url& start_url, std::uint16_t port, std::string_view nonce);

// What to do with the bytes of one received request.
struct CallbackDecision {
  enum class Kind {
    Silent,    // not a GET request line, or the target forms no URL: close without an answer
    Refused,   // answer "404 Not Found"
    Accepted,  // answer the success page; `token` holds the token as received
  };
  Kind kind = Kind::Silent;
  std::string token;
};
CallbackDecision decide_callback(std::string_view request, std::string_view expected_nonce);

// The whole HTTP answer: "200 OK" with the success page, or "404 Not Found".
std::string callback_answer(bool accepted);

// origin + "/magic.php?token=" + token + "&app=1", not yet parsed.
std::string magic_link_text(std::string_view origin, std::string_view token);

// Compares without stopping at the first difference, so the time taken does not tell a
// caller how much of a guessed nonce was right.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace velmora::frame
