// Reading an access token typed at a prompt.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/connections/connections.h"
#include "cmd/questions.h"
#include "printer/terminal.h"

namespace vn::cmd {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Echo off, line editing and signal keys kept; the line end is still echoed so the cursor
// leaves the prompt line. The state it replaces is recorded in the printer's terminal slot,
// which the shut-down routine restores on every way out (Ctrl-C at the prompt included).
Error hideTyping(int fd) {
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return Error(sysErrorText(errno));
  if (Error e = printer::enterRawMode(fd)) return e;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    printer::restoreTerminal();
    return Error(sysErrorText(err));
  }
  return {};
}

}  // namespace

Result<std::string> readTokenAnswer(int fd) {
  bool hidden = printer::isTerminal(fd);
  if (hidden) {
    if (Error e = hideTyping(fd)) return fail(e);
  }
  // One byte at a time, so that nothing after the line is taken from the input.
  std::string line;
  bool ended = false;
  Error readErr;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
      // Refused before the rest is read: a pasted file must not fill the memory.
      if (line.size() > kMaxTokenSize) {
        readErr = checkToken(line);
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErr = Error(sysErrorText(errno));
    ended = true;
    break;
  }
  if (hidden) printer::restoreTerminal();
  if (readErr) return fail(readErr);

  size_t b = 0;
  while (b < line.size() && isBlank(line[b])) ++b;
  size_t e = b;
  while (e < line.size() && !isBlank(line[e])) ++e;
  if (b == e) return fail(ended ? kInputEndedText : "unexpected newline");
  std::string token = line.substr(b, e - b);
  if (Error bad = checkToken(token)) return fail(bad);
  return token;
}

}  // namespace vn::cmd
