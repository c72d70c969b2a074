#pragma once

// One HTTPS server, CA and minisign key pair per test process, and the updater's settings
// that go with them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/updater/updater.h"
#include "update_fixture.h"

namespace velmora::platform::updater {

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
