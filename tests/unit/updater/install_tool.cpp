// Runs one installation in a process of its own, so that a test can kill it at any moment:
//   updater_install_tool PUBKEY_FILE EXECUTABLE URL SIGNATURE_FILE VERSION
// The files hold the base64 texts. Exit status 0 on success, 1 with the message on failure.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/updater/updater.h"

namespace {
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::platform::updater;
  if (argc != 6) return 2;
  Config config;
  config.pubkey = slurp(argv[1]);
  config.current_version = "0.4.4";
  config.arch = "x86_64";
  config.executable = argv[2];
  Update update{argv[5], "0.4.4", argv[3], slurp(argv[4])};
  if (auto failure = download_and_install(config, update)) {
    std::fprintf(stderr, "%s\n", failure->message.c_str());
    return 1;
  }
  return 0;
}
