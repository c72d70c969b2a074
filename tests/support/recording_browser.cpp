/*
 * Installs, in the test's XDG folders, a shell script registered as the default handler for a set
 * of URI schemes and for folders, then reads back what it recorded. Each start of the script
 * writes its environment, NUL-separated, to a file in folder_ named after its process id, and
 * appends its first argument as one line to record_. uris(), wait_for() and environments() only
 * read those files, so the test can call them while the application runs.
 */
#include "recording_browser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace velmora::test {

namespace {

// An unset or empty variable throws, so construction fails instead of building folders relative to
// the working directory.
std::filesystem::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

}  // namespace

RecordingBrowser::RecordingBrowser(const std::string& then) {
  const std::filesystem::path data = env_dir("XDG_DATA_HOME");
  const std::filesystem::path config = env_dir("XDG_CONFIG_HOME");
  const std::filesystem::path folder = data / "velmora-test-browser";
  folder_ = folder / "environments";
  std::filesystem::create_directories(folder_);
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  record_ = folder / "opened.txt";
  // Emptying the record here means uris() counts only starts made after this construction.
  std::ofstream(record_).close();

  const std::filesystem::path script = folder / "browser.sh";
  {
    std::ofstream out(script);
    // $$ is the shell's process id, so every start writes its own environment file; the
    // environment is written before the URI line, and `then` runs last with "$1" still the URI.
    out << "#!/bin/sh\nenv -0 > '" << folder_.string() << "/'$$\nprintf '%s\\n' \"$1\" >> '" << record_.string()
        << "'\n" << then << "\n";
  }
  ::chmod(script.c_str(), 0755);

  // Beyond the web, mail and phone addresses the program may open, it also stands for the
  // handlers of other schemes, so a test sees whatever the program hands to the desktop.
  const std::vector<std::string> types = {
      "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel",
      "x-scheme-handler/smb",  "x-scheme-handler/ftp",   "x-scheme-handler/ssh",    "x-scheme-handler/ws",
      "x-scheme-handler/wss",  "x-scheme-handler/x-test", "inode/directory"};
  // Desktop entries list their types separated by semicolons, each one ending with a semicolon.
  std::string listed;
  for (const auto& type : types) listed += type + ";";
  // %u hands one URI to the script as its first argument; NoDisplay keeps the entry out of menus.
  std::ofstream(data / "applications" / "velmora-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
      << " %u\nMimeType=" << listed << "\nNoDisplay=true\n";
  // Opening the file truncates it, so any defaults written there before are replaced by these.
  std::ofstream mimeapps(config / "mimeapps.list");
  mimeapps << "[Default Applications]\n";
  for (const auto& type : types)
    mimeapps << type << "=velmora-test-browser.desktop\n";
}

std::vector<std::string> RecordingBrowser::uris() const {
  std::vector<std::string> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::map<std::string, std::string>> RecordingBrowser::environments() const {
  std::vector<std::map<std::string, std::string>> out;
  // One map for each file, so one for each start; directory iteration has no set order, which is
  // why the result has none.
  for (const auto& file : std::filesystem::directory_iterator(folder_)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::map<std::string, std::string> variables;
    for (std::string entry; std::getline(in, entry, '\0');)
      if (auto eq = entry.find('='); eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    out.push_back(std::move(variables));
  }
  return out;
}

// Rereads the whole record every 25 ms; a count already reached, including 0, returns true at
// once.
bool RecordingBrowser::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (uris().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace velmora::test
