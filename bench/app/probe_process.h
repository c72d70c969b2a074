#pragma once

// A probe program started by a benchmark driver: in a process group of its own, with a fresh
// profile (HOME, XDG_* and VELMORA_CONFIG_DIR folders under a temporary folder), its standard
// input and output on pipes to the driver, which talks to it a line at a time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bench {

struct ProbeProcess {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buffered;
  std::filesystem::path profile;
};

// Starts `args` (a program and its arguments). `files` are written into the profile first,
// their names relative to it (e.g. "config/gtk-3.0/settings.ini"). pid is -1 on failure.
ProbeProcess spawn_probe(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& files = {});

// The next line the probe writes, waiting until `deadline`; nullopt at the deadline or its end.
std::optional<std::string> read_line(ProbeProcess& probe, std::chrono::steady_clock::time_point deadline);

// Writes one line (a newline is added); false when the probe has gone.
bool write_line(ProbeProcess& probe, const std::string& line);

// Ends the probe by closing its input, kills its group after 15 s, waits for its web
// processes to go and removes its profile.
void finish(ProbeProcess& probe);

// "a b c" split at spaces, for probe commands given on a command line.
std::vector<std::string> split_words(const std::string& text);

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string load_average();

}  // namespace velmora::bench
