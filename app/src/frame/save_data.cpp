#include "frame/save_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame/downloads.h"
#include "frame/text.h"
#include "platform/reveal/reveal.h"
#include "shell/file_names.h"

namespace velmora::frame {

namespace {

// The text after the last "/", trailing "/" removed first; empty for nothing, "." or "..".
std::string last_component(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

enum class Written { Ok, Exists, Failed };

Written write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Written::Exists : Written::Failed;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done == bytes.size() && closed) return Written::Ok;
  ::unlink(path.c_str());  // our own half-written file
  return Written::Failed;
}

}  // namespace

std::optional<std::filesystem::path> write_page_data(const std::optional<std::string>& data,
                                                     const std::optional<std::string>& suggested_name) {
  if (!data) return std::nullopt;
  std::string name = last_component(to_utf8_lossy(suggested_name.value_or("")));
  // Blank names get the fallback; any other name is kept exactly, spaces around it included.
  if (trim_white_space(name).empty()) name = FALLBACK_FILE_NAME;

  // An empty or relative HOME would put the file wherever the process happens to run.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(home) / "Downloads";

  auto path = unique_download_path(folder, name);
  if (!path) return std::nullopt;
  Written written = write_new_file(*path, *data);
  // Something appeared under the name after it was chosen (or a dangling link sits there): the
  // exclusive create refused it, and the numbered names are tried the same way.
  for (unsigned n = 1; written == Written::Exists && n <= DUPLICATE_NAME_LIMIT; ++n) {
    path = folder / shell::numbered_file_name(name, n);
    written = write_new_file(*path, *data);
  }
  if (written != Written::Ok) return std::nullopt;
  return path;
}

void save_data_to_file(const std::optional<std::string>& data, const std::optional<std::string>& suggested_name) {
  if (auto path = write_page_data(data, suggested_name)) platform::reveal::reveal_file(*path);
}

}  // namespace velmora::frame
