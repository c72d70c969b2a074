#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "frame/page_limits.h"
#include "frame/store.h"

namespace velmora::frame {

// A value behind its own mutex. lock() hands out a guard through which the value is reached;
// the lock is released when the guard goes.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    explicit Guard(Locked& l) : lock_(l.mutex_), value_(l.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

// The process-wide state, registered once with the shell and reached from every callback
// through the application handle. Where both locks are needed, `store` is taken first; the
// locks of `page_limits` and `signins` are taken alone.
struct AppState {
  explicit AppState(PageClock clock = steady_now) : page_limits(std::move(clock)) {}

  Locked<Store> store;
  Locked<bool> expanded;
  std::atomic<std::uint32_t> viewer_counter{0};
  // How often each instance, its page and its viewers together, may open windows and start the
  // browser; it also knows which instance each open viewer belongs to.
  PageLimits page_limits;
  // The sign-in that each instance web view (by label) waits for: setting the flag ends that
  // attempt's listener. A newer start of the same web view replaces the older one.
  Locked<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> signins;
};

}  // namespace velmora::frame
