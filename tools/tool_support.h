#pragma once

// What the build tools share: reading the input, and writing a generated C++ source so that a
// failed or interrupted run never leaves a half-written file behind for the build to accept.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools {

// A failure the tool reports as "<tool>: <message>" and exits with status 1.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Writes to a temporary file beside `path`, then renames it into place.
void write_file(const std::filesystem::path& path, std::string_view content);

// Throws ToolError unless `symbol` is a valid C++ identifier.
void check_symbol(std::string_view symbol);

// A C++ source that defines, in the global namespace,
//   extern const std::basic_string_view<std::uint8_t> <symbol>;
// over a static array holding `bytes`.
std::string byte_array_source(std::string_view tool, const std::filesystem::path& input,
                              std::string_view symbol, std::span<const std::uint8_t> bytes);

int report_failure(std::string_view tool, const std::exception& error);

// Runs `body` and turns a thrown error into a message on stderr and exit status 1.
template <typename Body>
int run_tool(std::string_view tool, Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return report_failure(tool, error);
  }
}

}  // namespace velmora::tools
