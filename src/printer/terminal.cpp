#include "printer/terminal.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vn::printer {

namespace {

// The state that raw mode replaced. `rawActive` is set only once `savedState` and `savedFd`
// are written, and whoever clears it first restores the terminal.
struct termios savedState;
int savedFd = -1;
std::atomic<bool> rawActive{false};
static_assert(std::atomic<bool>::is_always_lock_free);

Error errnoError(int err) { return Error(sysErrorText(err)); }

Error readError(int err) { return Error("read /dev/stdin: " + sysErrorText(err)); }

// One byte from fd; interrupted reads are retried.
Result<unsigned char> readByte(int fd) {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(fd, &b, 1);
    if (n == 1) return b;
    if (n == 0) return fail("EOF");
    if (errno == EINTR) continue;
    return std::unexpected(readError(errno));
  }
}

// The character of code point cp (below 0x100) in UTF-8.
std::string latin1Char(unsigned char b) {
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  std::string s;
  s += static_cast<char>(0xC0 | (b >> 6));
  s += static_cast<char>(0x80 | (b & 0x3F));
  return s;
}

struct RestoreOnExit {
  ~RestoreOnExit() { restoreTerminal(); }
};

}  // namespace

bool isTerminal(int fd) {
  struct termios t;
  return ::tcgetattr(fd, &t) == 0;
}

Result<TermSize> getTerminalSize(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::unexpected(errnoError(errno));
  return TermSize{ws.ws_col, ws.ws_row};
}

Error enterRawMode(int fd) {
  struct termios old;
  if (::tcgetattr(fd, &old) != 0) return errnoError(errno);
  struct termios raw = old;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Record first, so that an interruption between the two steps still finds what to put back.
  // A state recorded by an earlier, still active call is the one to keep.
  if (!rawActive.load(std::memory_order_acquire)) {
    savedState = old;
    savedFd = fd;
    rawActive.store(true, std::memory_order_release);
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int err = errno;
    restoreTerminal();
    return errnoError(err);
  }
  return {};
}

void restoreTerminal() {
  if (rawActive.exchange(false, std::memory_order_acq_rel)) ::tcsetattr(savedFd, TCSANOW, &savedState);
}

Result<std::string> getInput() {
  if (Error e = enterRawMode(STDIN_FILENO)) return std::unexpected(e);
  RestoreOnExit restore;

  auto first = readByte(STDIN_FILENO);
  if (!first) return std::unexpected(first.error());
  if (*first != 0x1B) return latin1Char(*first);

  static constexpr char kPageUp[] = "\x1b[5~";
  static constexpr char kPageDown[] = "\x1b[6~";
  std::string seq(1, '\x1b');
  for (size_t i = 1; i < 4; ++i) {
    auto b = readByte(STDIN_FILENO);
    if (!b) return std::unexpected(b.error());
    char c = static_cast<char>(*b);
    if (c != kPageUp[i] && c != kPageDown[i]) break;
    seq += c;
  }
  if (seq == kPageUp) return std::string("previous_page");
  if (seq == kPageDown) return std::string("next_page");
  return std::string("\x1b");
}

}  // namespace vn::printer
