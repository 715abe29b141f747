// Scenarios played by this test program when it is started as a child (see pty_driver.h),
// and the parent's side: pseudo-terminal and pipe runs.
#include "pty_driver.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/log.h"
#include "printer/printer.h"
#include "printer/terminal.h"

namespace vn::printer::testing {

namespace {

// ---- Child side --------------------------------------------------------------------------

std::string env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v ? v : def;
}
// An unset and an empty variable both give def. Text that is no number gives 0 through atoi, so
// "yes" reads as 0.
int envInt(const char* name, int def) {
  std::string v = env(name);
  return v.empty() ? def : std::atoi(v.c_str());
}

struct Item {
  int id;
  ojson toJson() const { return ojson{{"id", id}}; }
};

// Of the control characters only VMIN and VTIME are compared; a change to another one, or to the
// line speed fields, goes unnoticed.
bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A list of VN_PD_TOTAL items shown through the pager; every fetch is noted in VN_PD_TRACE.
int pagerScenario() {
  // With /dev/null as descriptor 0, the tcgetattr below fails, so tty stays false and the DONE
  // line says restored=no.
  if (!env("VN_PD_STDIN_NULL").empty()) {
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, 0);
  }
  log::Logger logger;
  auto made = InitVNPrinter(&logger, envInt("VN_PD_RAW", 0) != 0, envInt("VN_PD_NOPAGER", 0) != 0, nullptr, nullptr);
  if (!made) return 3;
  VNPrinter& p = **made;
  const int total = envInt("VN_PD_TOTAL", 120);
  const bool noHeader = envInt("VN_PD_NOHEADER", 0) != 0;
  // Flushed at each fetch, so the trace can be read while the child still runs.
  std::ofstream trace(env("VN_PD_TRACE", "/dev/null"));
  std::atomic<bool> headerPrinted{false};

  termios before{};
  bool tty = ::tcgetattr(0, &before) == 0;

  p.CustomColorPrintLn("GREEN", "[OK]");
  p.ForceFlush();

  PrintPagesParam<std::vector<Item>> pp;
  pp.Verbose = envInt("VN_PD_VERBOSE", 0) != 0;
  pp.NbLinesPerObj = envInt("VN_PD_LINES", 3);
  pp.GetPageCB = [&](int page, int perPage) -> Result<Page<std::vector<Item>>> {
    trace << page << " " << perPage << "\n" << std::flush;
    Page<std::vector<Item>> r;
    // Pages count from 1. With total 120 and perPage 50, page 3 covers i = 100 to 119, ids 101 to
    // 120; a page past the end comes back empty.
    for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) r.data.push_back({i + 1});
    r.paging = {page, perPage, total};
    return r;
  };
  pp.DisplayCB = [&](const std::vector<Item>& items, bool verbose, TabWriter& w) {
    for (const auto& it : items) {
      if (verbose) {
        w.printf("Id:\t obj-{:03}\nName:\t name-{}\n\n", it.id, it.id);
      } else {
        // Comparing addresses picks out the first item of the page, so the header is offered once
        // per fetched page; headerPrinted lives outside the callback and carries its state from
        // page to page.
        if (&it == &items.front()) p.printListHeader("ID\t Name", w, noHeader, headerPrinted);
        w.printf("obj-{:03}\t name-{}\n", it.id, it.id);
      }
    }
    return Error{};
  };
  Error e = p.InteractivelyPrintPages(pp, noHeader);
  // Pushes out what the printer still holds, so that the DONE line, written straight to std::cout,
  // comes after it.
  p.ForceFlush();

  termios after{};
  bool restored = tty && ::tcgetattr(0, &after) == 0 && sameMode(before, after);
  std::cout << "\nDONE err=[" << e.message() << "] restored=" << (restored ? "yes" : "no") << " isterm=" << p.IsTerminal
            << " nopager=" << p.NoPager << "\n"
            << std::flush;
  return 0;
}

void onUsr1(int) {
  // What the shut-down routine does on its way out, here from a signal handler.
  restoreTerminal();
  termios t{};
  ::tcgetattr(0, &t);
  char msg[] = "RESTORED icanon=? echo=?\n";
  // sizeof counts the closing NUL, so sizeof minus 1 is the index just past the prefix: 16 here,
  // the first '?', and 23 for the second. Rewording msg means changing both prefixes with it.
  msg[sizeof("RESTORED icanon=") - 1] = (t.c_lflag & ICANON) ? '1' : '0';
  msg[sizeof("RESTORED icanon=? echo=") - 1] = (t.c_lflag & ECHO) ? '1' : '0';
  [[maybe_unused]] auto n = ::write(1, msg, sizeof msg - 1);
  ::_exit(0);
}

// Blocks in a key read until SIGUSR1 comes.
int restoreScenario() {
  struct sigaction sa {};
  sa.sa_handler = onUsr1;
  ::sigaction(SIGUSR1, &sa, nullptr);
  // Printed only once the handler is in place: a SIGUSR1 sent before READY would end the child by
  // its default action.
  std::cout << "READY\n" << std::flush;
  auto key = getInput();
  std::cout << "KEY " << (key ? *key : key.error().message()) << "\n" << std::flush;
  return 0;
}

// Two blocks drawn in place; with VN_PD_HOLD the child then waits for its input to close.
int updateScenario() {
  log::Logger logger;
  auto made = InitVNPrinter(&logger, false, false, nullptr, nullptr);
  if (!made) return 3;
  VNPrinter& p = **made;
  std::cout << "BEGIN\n" << std::flush;
  // On an 80 column terminal the 200 character line wraps over three rows and the 80 character one
  // fills its row exactly.
  p.InteractivelyUpdateLines({"a", std::string(200, 'x'), std::string(80, 'y'), "b"}, {"GREEN"});
  p.InteractivelyUpdateLines({"c", "d"}, {});
  std::cout << "UPDATE-DONE\n" << std::flush;
  if (!env("VN_PD_HOLD").empty()) {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
  }
  return 0;
}

// The result becomes the exit code of the child: 2 for an unknown name, 3 when the printer can't
// be made, otherwise 0, even if the pager returned an error, which shows only in the DONE text.
int runScenario(const std::string& name) {
  if (name == "pager") return pagerScenario();
  if (name == "restore") return restoreScenario();
  if (name == "update") return updateScenario();
  return 2;
}

// The constructor of the global object runs during static initialization, before main, so the
// child never gets to the test runner. Scenarios therefore can't count on globals of other source
// files being constructed. As _exit skips the usual clean-up, std::cout is flushed by hand.
struct DriverHook {
  DriverHook() {
    if (const char* name = std::getenv("VN_PRINTER_TEST_DRIVER")) {
      int rc = runScenario(name);
      std::cout.flush();
      ::_exit(rc);
    }
  }
} driverHook;

// ---- Parent side -------------------------------------------------------------------------

[[noreturn]] void execSelf(const std::map<std::string, std::string>& vars) {
  // Runs after the fork, so only the child's environment changes. The driver variable isn't added
  // here: vars must hold it, or the new process runs the tests.
  for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  std::string exe = selfExe();
  char* argv[] = {exe.data(), nullptr};
  ::execv(exe.c_str(), argv);
  ::_exit(127);
}

std::string crlfToLf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone CR is kept, also one at the very end whose LF may not have arrived yet.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

PtyChild::PtyChild(const std::map<std::string, std::string>& vars, int rows, int cols) {
  std::cout.flush();
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) execSelf(vars);
}

PtyChild::~PtyChild() {
  // A child already reaped by wait() is left alone, because its pid may by now belong to another
  // process.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyChild::pump(std::chrono::milliseconds wait) {
  struct pollfd pfd {
    master_, POLLIN, 0
  };
  // False means time-out, error or end of output alike, so callers need exited_ to tell a quiet
  // child from a finished one.
  if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  raw_.append(buf, static_cast<size_t>(n));
  // Converted anew from raw_ each time, since a CR LF pair can be split between two reads.
  out_ = crlfToLf(raw_);
  return true;
}

size_t PtyChild::waitFor(const std::string& what, size_t from, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Text already received is searched before any waiting, and the returned position can serve as
    // the next from.
    if (from <= out_.size()) {
      size_t at = out_.find(what, from);
      if (at != std::string::npos) return at + what.size();
    }
    if (std::chrono::steady_clock::now() >= end) return std::string::npos;
    if (!pump(std::chrono::milliseconds(50)) && exited_) return std::string::npos;
  }
}

bool PtyChild::waitRaw(bool raw, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    termios t{};
    if (::tcgetattr(master_, &t) == 0 && ((t.c_lflag & ICANON) == 0) == raw) return true;
    // Keeps reading while it polls, so the child can't block on a full terminal buffer before it
    // switches mode.
    pump(std::chrono::milliseconds(5));
  }
  return false;
}

void PtyChild::send(const std::string& keys) { [[maybe_unused]] auto n = ::write(master_, keys.data(), keys.size()); }

void PtyChild::signal(int sig) { ::kill(pid_, sig); }

int PtyChild::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    pump(std::chrono::milliseconds(20));
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Output written just before the exit may still sit in the terminal, so it's drained after
      // the child is reaped.
      while (pump(std::chrono::milliseconds(20))) {
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      // Keeps the destructor from killing and reaping a second time.
      exited_ = true;
      return -1;
    }
  }
  return status_;
}

PipeRun runOnPipe(const std::map<std::string, std::string>& vars) {
  std::cout.flush();
  int fds[2];
  PipeRun r;
  if (::pipe(fds) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    execSelf(vars);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first: while it's open, read would never report the
  // end of output. Reading to that end before waitpid also keeps a child with much output from
  // blocking on a full pipe.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

}  // namespace vn::printer::testing
