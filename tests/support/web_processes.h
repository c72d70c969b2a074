#pragma once

// The WebKit web processes that the calling test process has started, read from /proc, so a
// test can tell which pages share a process and kill one as a crash would.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace velmora::test {

// Their process ids, oldest first (ended ones left out).
std::vector<pid_t> web_processes();

// Waits until a web process that is not in `known` runs, and gives back its id; nothing at the
// timeout.
std::optional<pid_t> wait_for_new_web_process(const std::vector<pid_t>& known,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Waits until the process has ended (or is a zombie); false at the timeout.
bool wait_for_web_process_gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velmora::test
