#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frame/app_state.h"
#include "frame/commands.h"
#include "shell_double.h"

namespace velmora::testing {

// A fresh empty directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh configuration directory per test, named by VELMORA_CONFIG_DIR.
class TempConfigDir {
 public:
  TempConfigDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    ::setenv("VELMORA_CONFIG_DIR", path_.c_str(), 1);
  }
  ~TempConfigDir() {
    ::unsetenv("VELMORA_CONFIG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

// The double with AppState registered, and nothing built yet. The per-page limits run on a
// clock that only the test moves (`next_turn`).
struct FrameFixture {
  TempConfigDir dir;
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> page_now =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
  std::shared_ptr<frame::AppState> state =
      std::make_shared<frame::AppState>([now = page_now] { return now->load(); });
  std::shared_ptr<ShellDouble> shell;

  // Moves the clock of the per-page limits on by a whole interval: every page may act again.
  void next_turn() { page_now->store(page_now->load() + frame::PAGE_ACTION_INTERVAL); }

  explicit FrameFixture(shell::FrameContext context = {}, std::vector<shell::ServiceKind> services = {}) {
    shell::AppSettings settings;
    settings.services = std::move(services);
    settings.states[std::type_index(typeid(frame::AppState))] = state;
    settings.command_handler = frame::dispatch_command;
    shell = ShellDouble::make(std::move(settings), std::move(context));
  }
  // Hooks hold copies of the handle; ending the loop drops them with the windows.
  ~FrameFixture() { shell->end_loop(); }
  shell::AppHandle app() { return shell->handle(); }
};

}  // namespace velmora::testing
