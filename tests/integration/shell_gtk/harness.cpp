/*
 * Builds a real GTK application for one test from a FrameContext whose only asset is a
 * brotli-compressed page. The Harness handler stores "report" calls under a mutex and passes them
 * to on_report, answers "echo" and "fail" itself, and hands every other command to on_command.
 * setup, on_report and on_command are read only when they are called, so they must be assigned
 * before run(), which drives the loop under a watchdog.
 */
#include "harness.h"

#include <brotli/encode.h>

#include <chrono>
#include <thread>

#include <deque>
#include <stdexcept>

#include "watchdog.h"

extern const std::string_view velmora_test_core_js;

namespace velmora::shell::test {

namespace {

// Asset bytes must outlive every context made from them.
std::deque<std::vector<std::uint8_t>>& asset_store() {
  // A deque never moves its existing elements on emplace_back, so each stored vector and its data
  // pointer stay valid for the whole process.
  static std::deque<std::vector<std::uint8_t>> store;
  return store;
}

std::vector<std::uint8_t> brotli(const std::string& text) {
  // Starts at the worst-case bound; BrotliEncoderCompress overwrites size with the number of bytes
  // it actually wrote, and the resize below trims the buffer to that.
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
  // The services the application registers, in its order.
  builder.service(ServiceKind::Opener).service(ServiceKind::Dialog).service(ServiceKind::Updater);
  builder.invoke_handler([this](Invoke& call) {
    // A body that is not JSON is read as JSON null; the const reference keeps that temporary alive
    // for the rest of the lambda.
    const auto& body = std::holds_alternative<nlohmann::json>(call.body()) ? std::get<nlohmann::json>(call.body())
                                                                           : nlohmann::json();
    if (call.command() == "report") {
      Report report{call.caller(), body};
      {
        // reports() may be called from another thread, so reports_ is only touched while mutex_ is
        // held.
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
      }
      // The page gets its null answer before on_report runs, even when on_report then exits the
      // app.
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
    // Without an on_command, every other command returns false, meaning this handler did not take
    // it.
    return on_command && on_command(call);
  });
  builder.setup([this](const AppHandle& app) { return setup ? setup(app) : Result<void>(); });
  auto built = builder.build(std::move(context));
  if (!built) throw std::runtime_error(built.error().message);
  app_ = std::make_unique<App>(std::move(built.value()));
}

Result<void> Harness::run(int timeout_seconds) {
  AppHandle app = app_->handle();
  ::velmora::test::Watchdog watchdog(std::chrono::seconds(timeout_seconds), [this, app] {
    // The flag is set before exit, so timed_out() is already true when run() returns with code 99.
    timed_out_ = true;
    app.exit(99);
  });
  return app_->run();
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

void press_until_answered(const std::string& search, const std::string& key, const std::function<bool()>& answered) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::minutes(3);
  while (!answered() && Clock::now() < deadline) {
    // The timeout command caps each attempt at 20 seconds, and --sync waits for the search result
    // and for the focus before the key is sent.
    run_command("timeout 20 xdotool search --sync " + search + " windowfocus --sync key " + key + " 2>/dev/null");
    // answered() is checked every 100 ms for 10 seconds before the next press, so the three-minute
    // deadline allows at most 18 presses if each one returns at once.
    const auto next_press = Clock::now() + std::chrono::seconds(10);
    while (!answered() && Clock::now() < next_press)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling interval
  }
}

std::string report_on_load(const std::string& object_expression) {
  // The expression is pasted in verbatim as invoke's second argument, so "{href: location.href}"
  // reports that object.
  return "window.addEventListener('load', function () { window.__VELMORA__.core.invoke('report', " +
         object_expression + "); });";
}

}  // namespace velmora::shell::test
