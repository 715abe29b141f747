/*
 * Runs posted tasks on one lazily started thread that shares its state with the dispatcher object.
 * Posting appends to a queue under the mutex and wakes the thread, which takes tasks from the
 * front and runs them unlocked. Draining posts a marker and waits for it, relying on the queue's
 * order.
 */
#include "vnwss/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vn::wss {

// The fields below are read and written under mu. Until the first post id is the default value,
// which equals no running thread's id.
struct Dispatcher::Core {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  bool busy = false;
  std::thread thread;
  std::thread::id id;

  // The thread owns a reference to the core, so a detached thread never outlives its state.
  static void run(std::shared_ptr<Core> c) {
    std::unique_lock lk(c->mu);
    for (;;) {
      c->cv.wait(lk, [&] { return c->stop || !c->tasks.empty(); });
      // stop is tested before the queue, so nothing more is started once it is set.
      if (c->stop) return;
      auto task = std::move(c->tasks.front());
      c->tasks.pop_front();
      c->busy = true;
      // Running the task unlocked lets it call post or onThread itself; with mu held it would
      // deadlock.
      lk.unlock();
      task();
      task = nullptr;  // release what the task captured before taking the lock again
      lk.lock();
      c->busy = false;
    }
  }
};

Dispatcher::Dispatcher() : core_(std::make_shared<Core>()) {}

Dispatcher::~Dispatcher() {
  std::thread t;
  bool join = false;
  {
    std::lock_guard lk(core_->mu);
    core_->stop = true;
    core_->tasks.clear();
    core_->cv.notify_all();
    if (core_->thread.joinable()) {
      t = std::move(core_->thread);
      // A busy thread may never return, and a thread cannot join itself. The join happens after
      // this block because an idle thread needs mu to wake and see stop.
      join = !core_->busy && t.get_id() != std::this_thread::get_id();
    }
  }
  if (!t.joinable()) return;
  if (join)
    t.join();
  else
    t.detach();
}

bool Dispatcher::post(std::function<void()> task) {
  std::lock_guard lk(core_->mu);
  if (core_->stop) return false;
  core_->tasks.push_back(std::move(task));
  if (!core_->thread.joinable()) {
    try {
      // mu is still held here, so the new thread cannot start a task before id is set.
      core_->thread = std::thread(&Core::run, core_);
    } catch (const std::system_error&) {
      core_->tasks.pop_back();  // no thread to run it: the task is not taken
      return false;
    }
    core_->id = core_->thread.get_id();
  }
  core_->cv.notify_one();
  return true;
}

void Dispatcher::drain(std::chrono::milliseconds limit) {
  struct Mark {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  {
    std::lock_guard lk(core_->mu);
    if (!core_->thread.joinable() || core_->id == std::this_thread::get_id()) return;
  }
  // Shared with the task, since drain may time out and return while the marker is still queued.
  auto mark = std::make_shared<Mark>();
  if (!post([mark] {
        std::lock_guard lk(mark->mu);
        mark->done = true;
        mark->cv.notify_all();
      }))
    return;
  std::unique_lock lk(mark->mu);
  mark->cv.wait_for(lk, limit, [&] { return mark->done; });
}

bool Dispatcher::onThread() const {
  std::lock_guard lk(core_->mu);
  return core_->id == std::this_thread::get_id();
}

}  // namespace vn::wss
