// Many answers in a row, each a View with names in many scripts, as a busy rail receives them:
// the answers travel back through the engine's own script context, and the application must
// neither crash nor lose one.

#include <gtest/gtest.h>

#include "app_runner.h"

namespace velmora::test {
namespace {

TEST(AppRail, ThousandsOfAnswersWithNamesInManyScripts) {
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    auto done = eval_async(app, "rail", R"JS(
      const c = __VELMORA__.core;
      const pieces = ['Büro', 'Москва', '東京', 'القاهرة', 'תל אביב', 'मुंबई', 'กรุงเทพ', '👩‍💻', '🏳️‍🌈', 'e\u0301', 'Ω≈ç', '𝔉𝔯𝔞'];
      let v = await c.invoke('add_instance', {name: 'Start', address: 'http://127.0.0.1:9/'});
      const id = v.active;
      let last = '';
      for (let round = 0; round < 30; round++) {
        const calls = [];
        for (let k = 0; k < 100; k++) {
          last = pieces[(round + k) % pieces.length] + ' ' + round + '.' + k + ' ' + pieces[(round * 7 + k) % pieces.length];
          calls.push(c.invoke('rename_instance', {id: id, name: last}));
          if (k % 10 === 0) calls.push(c.invoke('get_view'));
        }
        await Promise.all(calls);
      }
      v = await c.invoke('get_view');
      return v.instances[0].name === last;
    )JS", 60s);
    EXPECT_EQ(done, true);
  }, std::chrono::seconds(200));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
