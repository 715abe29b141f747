// Runs this test program as a child on a real pseudo-terminal (or with its output on a pipe).
// The child does not run the tests: the variable VN_PRINTER_TEST_DRIVER makes it play one
// scenario of pty_driver.cpp and end.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <sys/types.h>

namespace vn::printer::testing {

std::string selfExe();

class PtyChild {
 public:
  // Starts the scenario on a new pseudo-terminal of the given size.
  PtyChild(const std::map<std::string, std::string>& env, int rows, int cols);
  ~PtyChild();

  // Waits until the output (CR LF read as LF) holds `what` after position `from`; returns the
  // position after it, or npos on time-out.
  size_t waitFor(const std::string& what, size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the terminal is in (or out of) raw mode, as the line discipline reports it.
  bool waitRaw(bool raw, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void send(const std::string& keys);
  // Waits for the end of the child; its wait status.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void signal(int sig);

  const std::string& output() const { return out_; }
  int masterFd() const { return master_; }

 private:
  bool pump(std::chrono::milliseconds wait);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string raw_, out_;
  bool exited_ = false;
  int status_ = 0;
};

// Runs the scenario with standard output (and error) on a pipe; its output and wait status.
struct PipeRun {
  std::string out;
  int status = 0;
};
PipeRun runOnPipe(const std::map<std::string, std::string>& env);

}  // namespace vn::printer::testing
