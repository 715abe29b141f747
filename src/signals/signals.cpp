#include "signals/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vn::signals {

namespace {

constexpr int kMonitored[] = {SIGTERM, SIGINT, SIGWINCH};

// The system delivers signals into a pipe of one byte per signal; a full pipe drops them.
int sigPipe[2] = {-1, -1};
// One-slot stop queue: a pipe whose writer side is guarded by the flag below.
int stopPipe[2] = {-1, -1};

std::mutex mu;  // guards callbacks, the running flag and the stop slot
std::map<std::string, std::vector<OnSignalCB>> callbacks;
bool running = false;
bool stopQueued = false;
std::thread::id monitorId;
log::Logger* logger = nullptr;

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(sigPipe[1], &b, 1);
  errno = saved;
}

bool monitored(int sig) {
  for (int s : kMonitored)
    if (s == sig) return true;
  return false;
}

void monitorLoop() {
  pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {sigPipe[0], POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      logger->info("Ending signals monitoring...");
      std::lock_guard lk(mu);
      running = false;
      return;
    }
    if (fds[1].revents & POLLIN) {
      unsigned char b = 0;
      if (::read(sigPipe[0], &b, 1) != 1) continue;
      int sig = b;
      std::string name = signalName(sig);
      logger->debugf("Detect signal {}", name);
      std::vector<OnSignalCB> cbs;
      {
        std::lock_guard lk(mu);
        cbs = callbacks[name];
      }
      for (auto& cb : cbs) cb(sig);
    }
  }
}

}  // namespace

std::string signalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGTERM:
      return "terminated";
    case SIGWINCH:
      return "window changed";
    case SIGPIPE:
      return "broken pipe";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGKILL:
      return "killed";
    default: {
      const char* d = ::strsignal(sig);
      return d ? std::string(d) : "signal " + std::to_string(sig);
    }
  }
}

void MonitorSignals(log::Logger& l) {
  std::lock_guard lk(mu);
  if (running) return;
  logger = &l;
  if (sigPipe[0] < 0) {
    // Pending signals wait in the pipe; the handler never blocks, so a signal arriving
    // while the pipe is full is dropped.
    if (::pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  }
  if (stopPipe[0] >= 0) {
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
  }
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kMonitored) ::sigaction(s, &sa, nullptr);
  std::thread t;
  try {
    t = std::thread(monitorLoop);
  } catch (const std::system_error& e) {
    // No thread to read the pipe: the signals keep their default effect rather than vanish.
    sa.sa_handler = SIG_DFL;
    for (int s : kMonitored) ::sigaction(s, &sa, nullptr);
    if (logger) logger->errorf("cannot watch the signals: {}", e.what());
    return;
  }
  running = true;
  stopQueued = false;
  monitorId = t.get_id();
  t.detach();
}

Error OnSignal(int sig, OnSignalCB cb) {
  if (!monitored(sig)) return Error::make("Unsupported signal {}", signalName(sig));
  std::lock_guard lk(mu);
  callbacks[signalName(sig)].push_back(std::move(cb));
  return {};
}

bool StopMonitoring() {
  std::lock_guard lk(mu);
  if (!running || stopQueued) return false;
  stopQueued = true;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &b, 1);
  return true;
}

bool OnMonitorThread() { return std::this_thread::get_id() == monitorId; }

}  // namespace vn::signals
