#pragma once

// Hands work to the GTK main loop. Work posted from any thread runs on the default main
// context in an idle source that owns it; run_and_wait() additionally blocks the calling
// thread until the work has run, and gives up (returning false) when the loop ends first, so
// a caller can never hang on shutdown.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::shell::gtk {

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  enum class State { NotStarted, Running, Ended };

  MainThread() : main_id_(std::this_thread::get_id()) {}

  // The loop is about to run on the calling thread / has ended.
  void loop_starting();
  void loop_ended();
  State state() const;

  bool is_main_thread() const { return std::this_thread::get_id() == main_id_.load(); }

  // Queues f; false once the loop has ended.
  bool post(std::function<void()> f);

  // Runs f on the main thread and waits. Must not be called on the main thread. False when
  // the loop is not running or ended before f could run.
  bool run_and_wait(const std::function<void()>& f);

  // Runs work on the main thread and returns its value: directly on the main thread, else
  // carried over and waited for. `unavailable` when the loop is not running.
  template <class R, class F>
  R call(F&& work, R unavailable) {
    if (is_main_thread()) {
      if (state() != State::Running) return unavailable;
      return work();
    }
    std::optional<R> out;
    if (!run_and_wait([&] { out.emplace(work()); }) || !out) return unavailable;
    return std::move(*out);
  }

 private:
  struct Waiter;

  std::atomic<std::thread::id> main_id_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::NotStarted;
};

}  // namespace velmora::shell::gtk
