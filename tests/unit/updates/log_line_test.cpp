/*
 * Tests log_quote, which wraps text in double quotes and escapes what would not print plainly, and
 * update_log_line, which writes "Update-Prüfung <endpoint>: " followed by Ok(None),
 * Ok(Some("<version>")) or Err("<quoted message>").
 */
#include <gtest/gtest.h>

#include "updates/check.h"

namespace velmora::updates {
namespace {

namespace updater = platform::updater;

TEST(UpdateLogLine, QuotingEscapesWhatIsNotPrintable) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"0.5.0", R"("0.5.0")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                     // NEL, a C1 control
      {"no\xc2\xa0" "break", R"("no\u{a0}break")"},     // a space other than ' '
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},  // a format character
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u{2028}para\u{2029}")"},
      {"\xee\x80\x80", R"("\u{e000}")"},               // private use
      {"\xcd\xb8", R"("\u{378}")"},                    // unassigned
      {"Prüfung € 😀 e\xcc\x81", "\"Prüfung € 😀 e\xcc\x81\""},  // a combining mark prints
      {"single ' quote", R"("single ' quote")"},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_quote(c.text), c.quoted) << c.text;
}

TEST(UpdateLogLine, TheThreeShapes) {
  // Only the versions are set; the Some shape prints version, not current_version.
  AvailableUpdate available;
  available.update.version = "0.5.0";
  available.update.current_version = "0.4.4";
  struct Case {
    FetchOutcome outcome;
    std::string line;
  } cases[] = {
      {updater::NoUpdate{}, "Update-Prüfung https://velmora.app/download/latest.json: Ok(None)\n"},
      {available, "Update-Prüfung https://velmora.app/download/latest.json: Ok(Some(\"0.5.0\"))\n"},
      {updater::Failure{"Could not \"fetch\"\nnow"},
       "Update-Prüfung https://velmora.app/download/latest.json: Err(\"Could not \\\"fetch\\\"\\nnow\")\n"},
  };
  // UpdateCheckSummary::of reduces each outcome to what update_log_line prints.
  for (const auto& c : cases)
    EXPECT_EQ(update_log_line("https://velmora.app/download/latest.json", UpdateCheckSummary::of(c.outcome)), c.line);
  // An empty endpoint leaves one blank between the word and the colon.
  EXPECT_EQ(update_log_line("", UpdateCheckSummary::of(updater::NoUpdate{})), "Update-Prüfung : Ok(None)\n");
}

}  // namespace
}  // namespace velmora::updates
