#include "harness.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <stdexcept>

extern const std::string_view velmora_test_core_js;

namespace velmora::shell::test {

namespace {

// Asset bytes must outlive every context made from them.
std::deque<std::vector<std::uint8_t>>& asset_store() {
  static std::deque<std::vector<std::uint8_t>> store;
  return store;
}

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

}  // namespace

FrameContext tiny_context(const std::string& index_html) {
  FrameContext context;
  context.config.product_name = "Velmora";
  context.package_info.name = "Velmora";
  context.config.bundle_identifier = "app.velmora.desktop";
  const auto& bytes = asset_store().emplace_back(brotli(index_html));
  context.embedded_assets = EmbeddedAssets({{"/index.html", {bytes.data(), bytes.size()}}});
  context.api_scripts = {velmora_test_core_js};
  // Local pages may subscribe to events; the rest of the table is each test's own.
  GrantEntry local{OriginKind::Local, {}, {"*"}, {}, std::nullopt};
  context.command_grant.allowed["plugin:event|listen"] = {local};
  return context;
}

Harness::Harness(FrameContext context) {
  Builder builder(gtk::backend());
  builder.invoke_handler([this](Invoke& call) {
    const auto& body = std::holds_alternative<nlohmann::json>(call.body()) ? std::get<nlohmann::json>(call.body())
                                                                           : nlohmann::json();
    if (call.command() == "report") {
      Report report{call.caller(), body};
      {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
      }
      call.resolve("null");
      if (on_report) on_report(call.app(), report);
      return true;
    }
    if (call.command() == "echo") {
      call.resolve(body.dump());
      return true;
    }
    if (call.command() == "fail") {
      call.reject_message("nope");
      return true;
    }
    return on_command && on_command(call);
  });
  builder.setup([this](const AppHandle& app) { return setup ? setup(app) : Result<void>(); });
  auto built = builder.build(std::move(context));
  if (!built) throw std::runtime_error(built.error().message);
  app_ = std::make_unique<App>(std::move(built.value()));
}

Result<void> Harness::run(int timeout_seconds) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  AppHandle app = app_->handle();
  std::thread watchdog([&, app] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(timeout_seconds), [&] { return done; })) {
      timed_out_ = true;
      app.exit(99);
    }
  });
  auto result = app_->run();
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return result;
}

std::vector<Report> Harness::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

WebviewOptions app_page(const std::string& label, std::vector<std::string> init_scripts) {
  WebviewOptions options;
  options.label = label;
  options.url = WebviewUrl::app("index.html");
  options.init_scripts = std::move(init_scripts);
  return options;
}

std::string report_on_load(const std::string& object_expression) {
  return "window.addEventListener('load', function () { window.__VELMORA__.core.invoke('report', " +
         object_expression + "); });";
}

// ---- LoopbackServer --------------------------------------------------------------------------

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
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

void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (poll(&c, 1, 2000) <= 0) break;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, std::size_t(n));
    }
    std::string target;
    if (auto space = request.find(' '); space != std::string::npos)
      target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    std::string path = target.substr(0, target.find('?'));
    std::string response;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      auto page = pages_.find(path);
      if (page == pages_.end()) {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        std::string extra = headers_.count(path) != 0 ? headers_[path] : "Content-Type: text/html\r\n";
        response = "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(page->second.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page->second;
      }
    }
    for (std::size_t sent = 0; sent < response.size();) {
      ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    close(client);
  }
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace velmora::shell::test
