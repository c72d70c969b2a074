#pragma once

// One HTTPS server, CA and minisign key pair per test process, and the updater's settings
// that go with them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/updater/updater.h"
#include "update_fixture.h"

namespace velmora::platform::updater {

// Runs `job` on a thread of its own and waits for its value as long as a busy machine could
// need; nullopt when it is still running then (the thread is left to the process's end).
template <class F>
auto within_patience(F job) -> std::optional<decltype(job())> {
  auto done = std::make_shared<std::promise<decltype(job())>>();
  auto value = done->get_future();
  std::thread([done, job] { done->set_value(job()); }).detach();
  if (value.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
  return value.get();
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = std::make_unique<test::TempFolder>();
    server_ = std::make_unique<test::HttpsServer>(work_->path() / "server");
    key_ = std::make_unique<test::KeyPair>(test::make_key_pair(work_->path(), "release"));
  }
  static void TearDownTestSuite() {
    server_.reset();
    key_.reset();
    work_.reset();
  }
  void SetUp() override {
    setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    server_->clear_requests();
  }

  static test::HttpsServer& server() { return *server_; }
  static const test::KeyPair& key() { return *key_; }
  static std::filesystem::path work() { return work_->path(); }

  // The settings of a program installed at `prefix`.
  static Config config(const std::filesystem::path& prefix = "/nonexistent") {
    Config c;
    c.pubkey = key_->public_base64();
    c.current_version = "0.4.4";
    c.arch = "x86_64";
    c.executable = prefix / "bin" / "velmora";
    return c;
  }

  static inline std::unique_ptr<test::TempFolder> work_;
  static inline std::unique_ptr<test::HttpsServer> server_;
  static inline std::unique_ptr<test::KeyPair> key_;
};

}  // namespace velmora::platform::updater
