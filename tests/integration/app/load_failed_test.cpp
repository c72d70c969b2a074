// A page whose server is down, in the real program: our German page names the address, and its
// button (a real click), Ctrl+R (a real key) and a viewer's button each load that address again
// once the server is up. A load that is stopped on purpose, and a missing page of the
// application's own, are left to the engine.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "app_runner.h"
#include "download_folder.h"
#include "frame/viewer.h"
#include "loopback_server.h"
#include "screen.h"

namespace velmora::test {
namespace {

std::string page(const std::string& title) { return "<!doctype html><title>" + title + "</title><p>" + title; }

const std::string kShown = "document.title === 'Seite nicht erreichbar' && document.readyState === 'complete'";

// What the failure page says, as the user reads it.
std::string shown_text(const shell::AppHandle& app, const std::string& label) {
  return eval(app, label, "document.body.innerText").get<std::string>();
}

// A real click of the X pointer on the middle of the page's retry button.
void click_retry(const shell::AppHandle& app, const std::string& label) {
  const ScreenArea view = screen_area(app, label);
  const auto box = eval(app, label,
                        "(() => { const r = document.getElementById('erneut').getBoundingClientRect();"
                        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  run_command("xdotool mousemove --sync " + std::to_string(view.x + box[0].get<int>()) + " " +
              std::to_string(view.y + box[1].get<int>()) + " click 1");
}

std::size_t requests_for(const LoopbackServer& server, const std::string& target) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r == target;
  return n;
}

TEST(AppLoadFailed, AServerThatIsDownShowsOurPageAndItsButtonOrReloadLoadsTheAddressOnceItIsUp) {
  LoopbackServer instance({{"/", page("Start")}}, LoopbackServer::State::Down);
  LoopbackServer other({{"/seite", page("Andere")}}, LoopbackServer::State::Down);
  LoopbackServer viewer_server({{"/fenster", page("Fenster")}}, LoopbackServer::State::Down);
  const std::string inst = store_one_instance(instance.url("/"));

  auto run = run_app([&](const shell::AppHandle& app) {
    // Started while the server is down.
    const PageWait shown = wait_for_page(app, inst, kShown);
    ASSERT_TRUE(shown.met) << shown.report;
    EXPECT_EQ(shown_text(app, inst), "Seite nicht erreichbar\n\n„" + instance.url("/") +
                                         "“ konnte nicht geladen werden.\n\nErneut versuchen");
    // The address stays the failed one, as in a browser.
    EXPECT_EQ(eval(app, inst, "location.href"), instance.url("/"));

    // The button, once the server is up.
    instance.start();
    click_retry(app, inst);
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Start'"));
    EXPECT_EQ(requests_for(instance, "/"), 1u);

    // Ctrl+R on a page that failed: the failed address loads, not the instance's.
    eval(app, inst, "location.href = " + js_string(other.url("/seite")) + "; true");
    ASSERT_TRUE(wait_for(app, inst, kShown));
    EXPECT_NE(shown_text(app, inst).find("„" + other.url("/seite") + "“"), std::string::npos) << shown_text(app, inst);
    other.start();
    run_command("xdotool search --sync --name '^Velmora$' windowfocus --sync 2>/dev/null");
    run_command("xdotool key ctrl+r");
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Andere'"));
    EXPECT_EQ(requests_for(other, "/seite"), 1u);
    EXPECT_EQ(requests_for(instance, "/"), 1u);

    // A viewer window: the newest window lies on top at the screen's corner, so the click
    // reaches it.
    ASSERT_TRUE(app.run_on_main_thread([app, url = viewer_server.url("/fenster")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", kShown));
    EXPECT_NE(shown_text(app, "viewer-0").find("„" + viewer_server.url("/fenster") + "“"), std::string::npos);
    viewer_server.start();
    click_retry(app, "viewer-0");
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'Fenster'"));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// The errors of the failed loads that reach handlers connected after the application's own:
// the application lets a failure through to them only when it leaves it to the engine.
struct PassedOn {
  std::atomic<int> cancelled{0};
  std::atomic<int> others{0};
};

void watch_passed_on(const shell::AppHandle& app, const std::string& label, const std::shared_ptr<PassedOn>& seen) {
  with_view(app, label, [seen](void* view) {
    g_signal_connect_data(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
          auto& seen = **static_cast<std::shared_ptr<PassedOn>*>(data);
          ++(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ? seen.cancelled : seen.others);
          return FALSE;
        }),
        new std::shared_ptr<PassedOn>(seen),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PassedOn>*>(data); }, GConnectFlags(0));
  });
}

TEST(AppLoadFailed, StoppedLoadsAndFailuresOfTheApplicationsOwnPagesAreLeftToTheEngine) {
  Gate answer;  // outlives the server, which waits for its responder
  LoopbackServer server({{"/", page("Start")}});
  server.set_responder("/langsam", [&](int) { answer.wait(); });
  const std::string inst = store_one_instance(server.url("/"));

  auto run = run_app([&](const shell::AppHandle& app) {
    // A load that is stopped: the page stays as it was.
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Start' && document.readyState === 'complete'"));
    auto seen = std::make_shared<PassedOn>();
    watch_passed_on(app, inst, seen);
    eval(app, inst, "window.marke = 1; location.href = '/langsam'; true");
    ASSERT_TRUE(wait_until([&] { return requests_for(server, "/langsam") == 1; }));
    with_view(app, inst, [](void* view) { webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view)); });
    ASSERT_TRUE(wait_until([&] { return seen->cancelled > 0; }));
    EXPECT_EQ(seen->others, 0);
    EXPECT_EQ(eval(app, inst, "[document.title, location.pathname, window.marke]"), (nlohmann::json{"Start", "/", 1}));

    // An address of the application's own scheme that serves nothing: our page would carry that
    // scheme's rights, so it gets the engine's.
    auto rail = std::make_shared<PassedOn>();
    watch_passed_on(app, "rail", rail);
    eval(app, "rail", "location.href = 'velmora://fremd/seite'; true");
    ASSERT_TRUE(wait_until([&] { return rail->others > 0; }));
    EXPECT_NE(eval(app, "rail", "document.title"), "Seite nicht erreichbar");
  });
  answer.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
