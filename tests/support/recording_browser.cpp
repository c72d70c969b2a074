#include "recording_browser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "webkit_page.h"

namespace velmora::test {

namespace {

std::filesystem::path xdg_dir(const char* variable) {
  const char* dir = std::getenv(variable);
  if (dir == nullptr || *dir == '\0')
    throw std::runtime_error(std::string(variable) + " is not set; run the test through xvfb-run-test");
  return dir;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

constexpr const char* kSchemes[] = {"http", "https", "mailto", "tel"};
constexpr const char* kDesktopId = "velmora-recording-browser.desktop";

}  // namespace

RecordingBrowser::RecordingBrowser() {
  const std::filesystem::path data = xdg_dir("XDG_DATA_HOME");
  const std::filesystem::path config = xdg_dir("XDG_CONFIG_HOME");
  log_ = data / "recording-browser" / "urls";
  const std::filesystem::path script = data / "recording-browser" / "record";

  // One line per URL, appended in a single write.
  write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  write(log_, "");

  std::string mime_types, defaults = "[Default Applications]\n";
  for (const char* scheme : kSchemes) {
    mime_types += std::string("x-scheme-handler/") + scheme + ";";
    defaults += std::string("x-scheme-handler/") + scheme + "=" + kDesktopId + "\n";
  }
  write(data / "applications" / kDesktopId, "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" +
                                                script.string() + " %u\nMimeType=" + mime_types + "\nNoDisplay=true\n");
  write(config / "mimeapps.list", defaults);
}

std::vector<std::string> RecordingBrowser::urls() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str(), line;
  // Only complete lines: a line still being written is not yet an URL.
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

bool RecordingBrowser::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return urls().size() >= count; }, timeout);
}

}  // namespace velmora::test
