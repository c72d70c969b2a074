#include "shell/gtk/main_thread.h"

#include <glib.h>

#include "shell/gtk/gobject.h"

namespace velmora::shell::gtk {

namespace {

// The idle source owns the function; its destroy notify frees it whether or not it ran.
gboolean run_job(gpointer data) {
  guarded("main-thread job", [&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void queue(std::function<void()> f) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(f)), free_job);
}

}  // namespace

struct MainThread::Waiter {
  enum class Step { Queued, Running, Done, Abandoned } step = Step::Queued;
};

void MainThread::loop_starting() {
  main_id_ = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  state_ = State::Running;
}

void MainThread::loop_ended() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Ended;
  }
  cv_.notify_all();
}

MainThread::State MainThread::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool MainThread::post(std::function<void()> f) {
  if (state() == State::Ended) return false;
  queue(std::move(f));
  return true;
}

bool MainThread::run_and_wait(const std::function<void()>& f) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Running) return false;
  }
  // The job refers to f on the waiting thread's stack; it only runs while that thread still
  // waits (a waiter that gave up marks itself abandoned first).
  queue([self = shared_from_this(), waiter, &f] {
    {
      std::lock_guard lock(self->mutex_);
      if (waiter->step == Waiter::Step::Abandoned) return;
      waiter->step = Waiter::Step::Running;
    }
    guarded("main-thread call", [&] { f(); });
    {
      std::lock_guard lock(self->mutex_);
      waiter->step = Waiter::Step::Done;
    }
    self->cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] {
    return waiter->step == Waiter::Step::Done || (state_ == State::Ended && waiter->step == Waiter::Step::Queued);
  });
  if (waiter->step == Waiter::Step::Done) return true;
  waiter->step = Waiter::Step::Abandoned;
  return false;
}

}  // namespace velmora::shell::gtk
