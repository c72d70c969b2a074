#pragma once

// Ends a test's event loop when the test hangs: after the timeout, unless disarmed first,
// `expire` runs once on the watchdog's own thread (typically app.exit(99)).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::test {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds timeout, std::function<void()> expire)
      : thread_([this, timeout, expire = std::move(expire)] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, timeout, [&] { return disarmed_; })) {
            fired_ = true;
            lock.unlock();
            expire();
          }
        }) {}
  ~Watchdog() { disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops the watchdog and waits for its thread; safe to call more than once.
  void disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace velmora::test
