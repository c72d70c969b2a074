#include "platform/updater/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace velmora::platform::updater {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry's path below the top-level folder, or nullopt when it may not be written: absolute
// or with "..". An empty result is the top-level folder itself.
std::optional<std::string> inner_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  auto parts = components(path);
  std::string inner;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    if (i == 0) continue;
    if (!inner.empty()) inner += '/';
    inner += parts[i];
  }
  return inner;
}

// A symbolic link may point only inside the unpacked tree: relative, its ".." only at the front
// and no more of them than the link's folder is deep. Links are never written through (the
// secure-symlinks flag), so every link's folder is a real folder and, link by link, whatever a
// target resolves to stays inside.
bool link_stays_inside(std::string_view inner, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = components(inner).size() - 1;  // folders above the link
  std::size_t ups = 0;
  bool descended = false;
  for (std::string_view part : components(target)) {
    if (part == "..") {
      if (descended) return false;
      ++ups;
    } else {
      descended = true;
    }
  }
  return ups <= depth;
}

std::string refused(std::string_view path, std::string_view why) {
  return "The update package entry \"" + std::string(path) + "\" was refused: " + std::string(why);
}

std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "the update package could not be read";
}

}  // namespace

std::optional<std::string> unpack(std::span<const std::uint8_t> package, const std::filesystem::path& destination) {
  Reader reader(archive_read_new(), &archive_read_free);
  Writer writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return "the update package could not be read: out of memory";
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The paths handed to the writer are absolute (destination + inner path): libarchive resolves
  // relative ones against the working directory, which a threaded program cannot change. The
  // checks of the no-absolute-paths flag are therefore made here on the archive's own paths.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return reader_error(reader.get());
  // libarchive reads uncompressed input as well; the package is gzip or nothing.
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) return "invalid gzip header";

  const std::string root = destination.string();
  std::set<std::string> files;  // regular files written so far: the only hard-link targets
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return reader_error(reader.get());
    const char* raw = archive_entry_pathname(entry);
    std::string_view path = raw ? raw : "";
    auto inner = inner_path(path);
    if (!inner) return refused(path, "it leaves the package folder");

    const char* hardlink = archive_entry_hardlink(entry);
    auto type = archive_entry_filetype(entry);
    if (hardlink) {
      auto target = inner_path(hardlink);
      if (!target || target->empty() || !files.count(*target))
        return refused(path, "its hard link does not point to a file of the package");
      archive_entry_set_hardlink(entry, (root + "/" + *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*inner, target) || inner->empty())
        return refused(path, "its symbolic link points outside the package folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refused(path, "only files, folders and links may be installed");
    }
    if (inner->empty()) continue;  // the top-level folder: `destination` stands in for it

    archive_entry_set_pathname(entry, (root + "/" + *inner).c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return reader_error(writer.get());
    if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        rc = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return reader_error(reader.get());
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return reader_error(writer.get());
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return reader_error(writer.get());
    if (type == AE_IFREG && !hardlink)
      files.insert(*inner);
    else
      files.erase(*inner);
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return reader_error(writer.get());
  return std::nullopt;
}

}  // namespace velmora::platform::updater
