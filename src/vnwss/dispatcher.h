// A thread that runs posted tasks one at a time, in the order they were posted.
//
// The websocket reader hands every event to one of these, so a handler that blocks (a full
// event queue, a slow consumer) holds back only later handlers, never the socket: pings and
// reads go on. The thread starts with the first post. post() never waits.
//
// Destruction stops the thread: tasks not yet started are dropped; when a task is running
// (possibly blocked for good in user code) or the destructor runs on the thread itself, the
// thread is left to finish on its own instead of being waited for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vn::wss {

class Dispatcher {
 public:
  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues a task; false (the task dropped) once the dispatcher is stopping, or when its thread
  // cannot be started.
  bool post(std::function<void()> task);

  // True on the dispatcher's own thread.
  bool onThread() const;

  // Waits, at most `limit`, until every task posted before the call has run. Returns at once
  // on the dispatcher's own thread (it would wait for itself) and when nothing was ever posted.
  void drain(std::chrono::milliseconds limit);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vn::wss
