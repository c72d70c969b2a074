/*
 * Tests the instance store: turning a typed address into a URL, comparing sites, adding instances,
 * the exact text of the store file and its strict parser, loading from a config directory, and
 * saving. Loading repairs the active id, takes over a legacy address.txt and saves at once, treats
 * damaged or non-regular files as unreadable, and clears temporary files left by a cut-off save.
 * Saving creates directories, moves an unreadable file aside before writing, keeps the umask, and
 * writes through a link. Several tests fork so that a save can be killed midway, or a load that
 * might hang can be bounded in time and memory.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "fixture.h"
#include "frame/store.h"

namespace velmora::frame {
namespace {

using testing::TempConfigDir;

// Folds the result into one string so that a table can hold both outcomes: the href on success, "!
// " plus the refusal message otherwise.
std::string normalized(const std::string& text) {
  auto r = normalize_address(text);
  if (auto* url = std::get_if<platform::url::Url>(&r)) return url->href();
  return "! " + std::get<std::string>(r);
}

TEST(NormalizeAddress, CompletesChecksAndNormalises) {
  struct Case {
    const char* input;
    const char* expected;  // href, or "! " + message
  } cases[] = {
      {"team.velmora.app", "https://team.velmora.app/"},
      {"  team.velmora.app/x?y#z \n", "https://team.velmora.app/x?y#z"},
      {"\xE2\x80\x83team.velmora.app\xC2\xA0", "https://team.velmora.app/"},  // em space, no-break space
      {"HTTPS://Team.Velmora.APP", "https://team.velmora.app/"},
      {"localhost:8080", "https://localhost:8080/"},
      {"http://localhost:8080", "http://localhost:8080/"},
      {"http://127.0.0.1:9/a", "http://127.0.0.1:9/a"},
      {"HTTP://LOCALHOST", "http://localhost/"},
      {"http://team.velmora.app", "! Bitte eine Adresse mit https:// angeben."},
      {"http://[::1]:8080", "! Bitte eine Adresse mit https:// angeben."},
      {"http://127.0.0.2", "! Bitte eine Adresse mit https:// angeben."},
      {"ftp://team.velmora.app", "! Bitte eine Adresse mit https:// angeben."},
      {"https://user:pw@team.velmora.app:8443/p", "https://user:pw@team.velmora.app:8443/p"},
      {"https://team.velmora.app:443", "https://team.velmora.app/"},
      {"bücher.example", "https://xn--bcher-kva.example/"},
      {"team.velmora.app/?next=https://x", "! Die Adresse ist nicht lesbar."},
      {"https://", "! Die Adresse ist nicht lesbar."},
      {"exa mple.com", "! Die Adresse ist nicht lesbar."},
      {"mailto:someone@example.com://", "! Die Adresse ist nicht lesbar."},
      {"file:///etc/passwd", "! Die Adresse ist nicht lesbar."},
      {"", "! Bitte eine Adresse eingeben."},
      {" \t\r\n\xE3\x80\x80", "! Bitte eine Adresse eingeben."},
  };
  // The input is streamed on failure so that a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(normalized(c.input), c.expected) << "input: " << c.input;
}

// Sites match on host and effective port. The scheme counts only through its default port, so http
// on port 443 equals https, and two schemes without a default port compare equal.
TEST(SameSite, ComparesHostAndEffectivePort) {
  auto url = [](const char* s) { return *platform::url::Url::parse(s); };
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://a.example/x", "https://a.example/y?z", true},
      {"https://a.example/", "https://a.example:443/", true},
      {"https://a.example/", "https://a.example:8443/", false},
      {"http://a.example/", "https://a.example/", false},  // 80 against 443
      {"http://localhost:443/", "https://localhost/", true},  // the scheme counts only by its port
      {"https://a.example/", "https://b.example/", false},
      {"https://A.example/", "https://a.example/", true},
      {"foo://x/", "bar://x/", true},  // no default port on either side
      {"foo://x/", "https://x/", false},
  };
  // url() dereferences the parse result unchecked, so every row must be a parseable URL.
  for (const auto& c : cases) EXPECT_EQ(same_site(url(c.a), url(c.b)), c.same) << c.a << " vs " << c.b;
}

TEST(AddToStore, NamesIdsAndDuplicates) {
  Store store;
  auto first = std::get<Instance>(add_to_store(store, "  ", "www.www.Team.Velmora.app"));
  EXPECT_EQ(first.name, "team.velmora.app");
  EXPECT_EQ(first.address, "https://www.www.team.velmora.app/");
  EXPECT_EQ(store.active, first.id);
  // Ids are "i" followed by eight lowercase hex digits, nine characters in all.
  ASSERT_EQ(first.id.size(), 9u);
  EXPECT_EQ(first.id[0], 'i');
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef", 1), std::string::npos);

  // Same site whatever the path or the typed name.
  EXPECT_EQ(std::get<std::string>(add_to_store(store, "Other", "https://www.www.team.velmora.app:443/x")),
            "Diese Adresse gibt es schon in der Leiste.");

  // 59 a's, a space, then "bcdefgh": 67 code points. Only the first 60 stay, so the name ends in
  // the space, which is not trimmed after the cut.
  std::string long_name = std::string(59, 'a') + " b" + "cdefgh";  // 61st code point onwards is cut
  auto second = std::get<Instance>(add_to_store(store, long_name, "second.example"));
  EXPECT_EQ(second.name, std::string(59, 'a') + " ");
  std::string umlauts;
  // 70 two-byte code points make 140 bytes. The cut to 60 code points leaves 120 bytes, so the
  // limit counts code points, not bytes.
  for (int i = 0; i < 70; ++i) umlauts += "ü";
  auto fourth = std::get<Instance>(add_to_store(store, umlauts, "fourth.example"));
  EXPECT_EQ(fourth.name.size(), 120u);  // 60 code points of two bytes each
  auto only_www = std::get<Instance>(add_to_store(store, "", "www.www."));
  EXPECT_EQ(only_www.name, "");
  EXPECT_EQ(store.instances.size(), 4u);
  EXPECT_EQ(store.active, only_www.id);
}

TEST(AddToStore, RefusalsChangeNothing) {
  Store store;
  (void)add_to_store(store, "", "a.example");
  // A copy, so that the comparison below covers the instances and the active id.
  Store before = store;
  EXPECT_EQ(std::get<std::string>(add_to_store(store, "x", "")), "Bitte eine Adresse eingeben.");
  EXPECT_EQ(std::get<std::string>(add_to_store(store, "x", "http://a.example")),
            "Bitte eine Adresse mit https:// angeben.");
  EXPECT_EQ(store, before);
}

TEST(StoreFile, ExactBytes) {
  EXPECT_EQ(store_file_text(Store{}), "{\n  \"instances\": [],\n  \"active\": \"\"\n}");

  Store store;
  store.instances = {{"i0000000a", "Sag \"Hallo\" \\ / \x1b\b\t\n\f\r\x01 Tüftler ✓", "https://a.example/"},
                     {"i0000000b", "B", "https://b.example/"}};
  store.active = "i0000000b";
  EXPECT_EQ(store_file_text(store),
            "{\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"id\": \"i0000000a\",\n"
            "      \"name\": \"Sag \\\"Hallo\\\" \\\\ / \\u001b\\b\\t\\n\\f\\r\\u0001 Tüftler ✓\",\n"
            "      \"address\": \"https://a.example/\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"i0000000b\",\n"
            "      \"name\": \"B\",\n"
            "      \"address\": \"https://b.example/\"\n"
            "    }\n"
            "  ],\n"
            "  \"active\": \"i0000000b\"\n"
            "}");
  // What is written parses back to an equal store.
  EXPECT_EQ(parse_store_file(store_file_text(store)), store);
}

// Unknown members are ignored, and "active" may be left out. There is also a compact array form:
// [instances, active], with each instance as [id, name, address].
TEST(StoreFile, ReadingIsStrict) {
  const char* readable[] = {
      R"({"instances": [], "active": "x"})",
      R"({"instances": [{"id": "i1", "name": "n", "address": "a", "extra": 1}], "other": [1]})",
      R"([[["i1", "n", "a"]], "i1"])",
      R"([[]])",
      " \t\r\n{\"instances\": []}\n\n",
  };
  for (const char* text : readable) EXPECT_TRUE(parse_store_file(text)) << text;

  using namespace std::string_literals;
  // Every row breaks one rule: a BOM, a trailing comma, a wrong type, a duplicate or missing
  // member, a wrong array length, trailing content, non-JSON white space, invalid UTF-8, empty
  // input, or an embedded NUL.
  const std::string unreadable[] = {
      "\xEF\xBB\xBF{\"instances\": []}",                      // byte-order mark
      R"({"instances": [],})",                                // trailing comma
      R"({"instances": [], "active": null})",                 // null for a string
      R"({"instances": [], "active": 1})",
      R"({"instances": null})",
      R"({"instances": [], "instances": []})",                // duplicate member
      R"({"instances": [{"id": "a", "id": "b", "name": "n", "address": "a"}]})",
      R"({"instances": [{"id": "a", "name": "n"}]})",         // missing member
      R"({"instances": [["a", "n"]]})",                       // short array
      R"({"instances": [["a", "n", "x", "y"]]})",
      R"({"instances": [["a", "n", 3]]})",
      R"({"active": ""})",                                    // no instance list
      R"([])",
      R"([[], "a", "b"])",
      R"({"instances": []} x)",                               // content after the value
      R"({"instances": []} // comment)",
      "{\"instances\": []}\x0b",                              // vertical tab is no JSON white space
      "{\"instances\": [[\"a\", \"\xff\", \"x\"]]}",          // not UTF-8
      "",
      "{\"instances\": []}\0"s,                                // a NUL ends no JSON text
      "{\"instances\": []}\0garbage"s,
  };
  // The std::string array keeps the embedded NUL rows whole; a const char* would end them at the
  // NUL.
  for (const auto& text : unreadable) EXPECT_FALSE(parse_store_file(text)) << text;
}

// An active id that is unknown or missing is replaced by the first instance's id.
TEST(LoadStore, RepairsActive) {
  TempConfigDir dir;
  dir.write("instances.json", R"({"instances": [["i1", "a", "https://a/"], ["i2", "b", "https://b/"]], "active": "i9"})");
  EXPECT_EQ(load_store_from(dir.path()).active, "i1");
  dir.write("instances.json", R"({"instances": [["i1", "a", "https://a/"], ["i2", "b", "https://b/"]]})");
  EXPECT_EQ(load_store_from(dir.path()).active, "i1");
  // A readable file wins even when its list is empty: the active id becomes "" and address.txt is
  // not used.
  dir.write("instances.json", R"({"instances": [], "active": "i1"})");
  dir.write("address.txt", "team.velmora.app");
  Store empty = load_store_from(dir.path());
  EXPECT_TRUE(empty.instances.empty());  // a readable empty list is used; address.txt is not read
  EXPECT_EQ(empty.active, "");
}

TEST(LoadStore, MigratesLegacyAddress) {
  TempConfigDir dir;
  dir.write("address.txt", "Team.Velmora.app\n");
  Store store = load_store_from(dir.path());
  ASSERT_EQ(store.instances.size(), 1u);
  EXPECT_EQ(store.instances[0].name, "team.velmora.app");
  EXPECT_EQ(store.instances[0].address, "https://team.velmora.app/");
  EXPECT_EQ(store.active, store.instances[0].id);
  // Migration saves the new store immediately and leaves address.txt unchanged.
  EXPECT_EQ(dir.read("instances.json"), store_file_text(store));  // saved at once
  EXPECT_EQ(dir.read("address.txt"), "Team.Velmora.app\n");

  // A legacy address that normalize_address refuses yields an empty store and writes no file.
  TempConfigDir refused;
  refused.write("address.txt", "http://team.velmora.app");
  EXPECT_TRUE(load_store_from(refused.path()).instances.empty());
  EXPECT_FALSE(std::filesystem::exists(refused.file("instances.json")));
}

// Sorted so that tests can compare directory listings by position or as whole vectors.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A damaged store file that a save would replace is first moved to
// instances.json.unreadable-<suffix>, so its content survives.
TEST(LoadStore, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  TempConfigDir dir;
  const std::string damaged = "{\"instances\": [[\"i1\", \"Kunde\", \"https://kunde.example/\"]],}";
  dir.write("instances.json", damaged);
  dir.write("address.txt", "team.velmora.app");
  // The damaged file counts as unreadable, so the legacy address is taken over, and the save at
  // once moves the damaged file aside.
  Store store = load_store_from(dir.path());  // migrates, and saves
  ASSERT_EQ(store.instances.size(), 1u);
  EXPECT_EQ(store.instances[0].name, "team.velmora.app");

  auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "address.txt");
  EXPECT_EQ(names[1], "instances.json");
  // The suffix is not fixed, so only the prefix is checked, along with the exact bytes that were
  // moved.
  EXPECT_TRUE(names[2].starts_with("instances.json.unreadable-"));
  EXPECT_EQ(dir.read(names[2]), damaged);
  EXPECT_EQ(dir.read("instances.json"), store_file_text(store));

  // Later saves write over the new, readable file and move nothing else.
  save_store(dir.path(), store);
  // Once the file on disk is readable, saves simply replace it, so the count stays at 3.
  save_store(dir.path(), store);
  EXPECT_EQ(files_in(dir.path()).size(), 3u);

  // A second damaged start keeps both old copies.
  dir.write("instances.json", "not json");
  std::filesystem::remove(dir.file("address.txt"));
  Store again = load_store_from(dir.path());
  EXPECT_TRUE(again.instances.empty());
  // Loading alone writes nothing: the "not json" file and the first aside copy are all that exist.
  EXPECT_EQ(files_in(dir.path()).size(), 2u);  // nothing written or moved by the load itself
  save_store(dir.path(), again);
  names = files_in(dir.path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(dir.read("instances.json"), store_file_text(again));
}

TEST(SaveStore, CreatesDirectoriesAndIgnoresFailures) {
  TempConfigDir dir;
  Store store;
  (void)add_to_store(store, "", "a.example");
  // Missing parent directories x and y are created.
  save_store(dir.path() / "x" / "y", store);
  EXPECT_EQ(dir.read("x/y/instances.json"), store_file_text(store));

  dir.write("blocker", "a file where a directory should be");
  // Creating the directory fails because "blocker" is a file; save_store swallows the failure and
  // leaves nothing behind.
  save_store(dir.path() / "blocker" / "sub", store);  // must not throw
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"blocker", "x"}));
}

TEST(SaveStore, ANewFileGetsTheUmasksModeAndTheUmaskStaysAsItWas) {
  TempConfigDir dir;
  Store store;
  (void)add_to_store(store, "", "a.example");
  // umask returns the old mask, so the next call both restores it and reports the mask that was in
  // force during the save.
  const mode_t before = ::umask(027);
  save_store(dir.path(), store);
  const mode_t during = ::umask(before);
  EXPECT_EQ(during, mode_t(027));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "instances.json").c_str(), &st), 0);
  // 0666 with 027 masked off gives 0640: the file gets the default mode under the umask, with no
  // mode of its own forced on it.
  EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}

// The child saves a big and a small store alternately until it is killed at 30, 47, 64, 81 and 98
// ms. Whenever the kill lands, the file must parse as one of the two whole stores, never a mix or
// a partial write.
TEST(SaveStore, KillDuringSavesLeavesALoadableFile) {
  TempConfigDir dir;
  Store big;
  // 400 instances make each big save longer, which widens the window in which a kill can land
  // mid-write.
  for (int i = 0; i < 400; ++i) (void)add_to_store(big, "Instanz " + std::to_string(i), "s" + std::to_string(i) + ".example");
  Store small;
  (void)add_to_store(small, "", "only.example");
  // Saved first, so that even a kill before the child's first save leaves a loadable file.
  save_store(dir.path(), small);

  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        save_store(dir.path(), big);
        save_store(dir.path(), small);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 17 * round));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto loaded = parse_store_file(dir.read("instances.json"));
    ASSERT_TRUE(loaded) << "round " << round;
    EXPECT_TRUE(*loaded == big || *loaded == small);
  }
}

// Runs `job` in a child process that is killed after `limit`: a load that hangs or eats memory
// must not take the test run with it. True when the child ended by itself with status 0.
bool finishes_in_child(const std::function<bool()>& job, std::chrono::seconds limit) {
  // A failed fork counts as not finishing.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // Caps the child's address space at 1 GiB, so a load that allocates without bound fails there
    // instead of exhausting the machine.
    rlimit memory{std::uint64_t(1) << 30, std::uint64_t(1) << 30};  // the sanitizer reserves far more
    setrlimit(RLIMIT_AS, &memory);
#endif
    bool ok = false;
    try {
      ok = job();
    } catch (...) {
    }
    // _exit skips the exit handlers and destructors that the child inherited from the test
    // process.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // WNOHANG polls every 10 ms until the child ends or the deadline passes; a child past its
  // deadline is killed and reaped, and the call returns false.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A crash, a signal or a nonzero exit all count as not finishing.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Things that are not a regular file of sensible size, in place of the store file or the legacy
// address file. Loading counts each as unreadable at once, keeps it, and the first save moves a
// store-file one aside (a legacy file is never touched).
TEST(LoadStore, NonRegularFilesAreUnreadableAndKept) {
  // Each make builds one kind of non-regular or oversized entry at the given path.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  namespace fs = std::filesystem;
  // Directory, link to a directory, fifo, link to /dev/zero, and a file just over 64 MiB. Reading
  // any of these naively could block or never end.
  const std::vector<Case> cases = {
      {"directory", [](const fs::path& p) { fs::create_directories(p / "inhalt"); }},
      {"link to a directory",
       [](const fs::path& p) {
         fs::create_directories(p.string() + ".ziel/inhalt");
         fs::create_symlink(p.filename().string() + ".ziel", p);
       }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"file over 64 MiB",
       [](const fs::path& p) {
         std::ofstream(p) << "[[], \"\"]";
         // 64 << 20 is 64 MiB; one byte more puts the file just over the limit, while its start is
         // still a valid store.
         fs::resize_file(p, (std::uintmax_t(64) << 20) + 1);  // sparse: costs no disk
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // In place of the store file: the legacy address is taken over and the thing moved aside.
      TempConfigDir dir;
      // The entry takes the store file's place, and a valid legacy address is written beside it.
      c.make(dir.file("instances.json"));
      dir.write("address.txt", "team.velmora.app");
      const bool loads = finishes_in_child(
          [&] {
            Store store = load_store_from(dir.path());
            return store.instances.size() == 1 && store.instances[0].name == "team.velmora.app";
          },
          std::chrono::seconds(60));
      ASSERT_TRUE(loads);
      // The same load is repeated here so that its result can be checked against the files on
      // disk.
      Store store = load_store_from(dir.path());  // safe now: the child showed that it returns
      ASSERT_EQ(store.instances.size(), 1u);
      EXPECT_EQ(dir.read("instances.json"), store_file_text(store));
      auto names = files_in(dir.path());
      auto aside = std::find_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.starts_with("instances.json.unreadable-"); });
      ASSERT_NE(aside, names.end()) << ::testing::PrintToString(names);
      std::error_code ec;
      // symlink_status looks at the moved entry itself, so a link counts as present even when its
      // target is a directory or a device.
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file(*aside), ec)));
      EXPECT_EQ(dir.read("address.txt"), "team.velmora.app");
    }
    {
      // In place of the legacy file: an empty store, and the thing stays where it is.
      TempConfigDir dir;
      // The entry takes the legacy file's place, with no store file beside it.
      c.make(dir.file("address.txt"));
      EXPECT_TRUE(finishes_in_child([&] { return load_store_from(dir.path()).instances.empty(); },
                                    std::chrono::seconds(60)));
      std::error_code ec;
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file("address.txt"), ec)));
      EXPECT_FALSE(fs::exists(dir.file("instances.json")));
    }
  }
}

// A store file that is a link to a file elsewhere stays a link; the file it names is updated,
// through a temporary file in that file's own directory.
TEST(SaveStore, WritesThroughALinkToItsTarget) {
  namespace fs = std::filesystem;
  // The store file is a relative link into sync/, which the load must follow.
  TempConfigDir dir;
  fs::create_directories(dir.file("sync"));
  Store first;
  (void)add_to_store(first, "Eins", "eins.example");
  dir.write("sync/liste.json", store_file_text(first));
  fs::create_symlink("sync/liste.json", dir.file("instances.json"));

  Store loaded = load_store_from(dir.path());
  ASSERT_EQ(loaded, first);
  // The link's target is readable, so nothing is marked unreadable and the first save moves
  // nothing aside.
  EXPECT_FALSE(loaded.unreadable_file_on_disk);
  (void)add_to_store(loaded, "Zwei", "zwei.example");
  save_store(dir.path(), loaded);

  // The link itself is neither replaced nor retargeted.
  EXPECT_TRUE(fs::is_symlink(dir.file("instances.json")));
  EXPECT_EQ(fs::read_symlink(dir.file("instances.json")), "sync/liste.json");
  EXPECT_EQ(dir.read("sync/liste.json"), store_file_text(loaded));
  // No temporary or aside file is left in the target's directory, or beside the link.
  EXPECT_EQ(files_in(dir.file("sync")), (std::vector<std::string>{"liste.json"}));
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"instances.json", "sync"}));
}

// A save cut short by a kill leaves its temporary file behind; the next start clears it away,
// and nothing else.
TEST(LoadStore, RemovesTemporaryFilesOfAnInterruptedSave) {
  // A valid store is saved first; the load must return it unchanged.
  TempConfigDir dir;
  Store store;
  (void)add_to_store(store, "", "a.example");
  save_store(dir.path(), store);
  // Only the two ".tmp-" names with six letters or digits after the dash are removed, whatever
  // their content, even empty.
  dir.write("instances.json.tmp-Ab12Cd", "{\"instances\": [");
  dir.write("instances.json.tmp-Zz99Yy", "");
  dir.write("instances.json.tmp-zu-lang", "keep");  // not a name a save makes
  dir.write("notes.tmp-Ab12Cd", "keep");
  // The leftovers do not affect what is loaded, and files with other names stay where they are.
  EXPECT_EQ(load_store_from(dir.path()), store);
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"instances.json", "instances.json.tmp-zu-lang", "notes.tmp-Ab12Cd"}));
}

}  // namespace
}  // namespace velmora::frame
