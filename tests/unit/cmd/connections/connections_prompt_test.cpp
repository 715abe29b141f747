// The token prompt on a real pseudo-terminal and on a pipe.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/connections/connections.h"

namespace {

// Tests the ECHO bit in the terminal's local flags. The tests ask on the slave side, whose
// settings are the ones a reader of that terminal changes.
bool echoOn(int fd) {
  struct termios t;
  ::tcgetattr(fd, &t);
  return (t.c_lflag & ECHO) != 0;
}

// Everything the terminal sent back to its master side within a short while.
std::string drain(int master) {
  std::string out;
  char buf[256];
  while (true) {
    struct pollfd p {
      master, POLLIN, 0
    };
    // A result of 0 means that 200 ms went by without output. The slave is still open at this
    // point, so a plain read would block once the buffer is empty.
    if (::poll(&p, 1, 200) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

TEST(TokenPrompt, TypingIsNotEchoedOnATerminalAndTheSettingsComeBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(echoOn(slave));

  // The call blocks until a line arrives, so it runs in its own thread while the test plays the
  // user on the master side.
  auto answer = std::async(std::launch::async, [slave] { return vn::cmd::readTokenAnswer(slave); });
  // Type only once echo is off, as a user would after the prompt.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (echoOn(slave) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(echoOn(slave));
  // The answer is the first word only: the two leading spaces and everything from the next space
  // on are dropped.
  const std::string typed = "  my-Secret-Token trailing words\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  // Waiting for the result first matters: only after the function has returned can the echo
  // setting be checked as restored.
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "my-Secret-Token");
  std::string echoed = drain(master);
  EXPECT_EQ(echoed.find("Secret"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find('\n'), std::string::npos) << "the line end is still echoed";
  EXPECT_TRUE(echoOn(slave));
  ::close(master);
  ::close(slave);
}

TEST(TokenPrompt, PipedAnswers) {
  struct Case {
    const char* input;
    const char* token;  // nullptr: an error
    const char* error;
    const char* left;  // what the next reader still finds
  };
  // The first case shows that reading must stop right at the newline: "next" has to stay in the
  // pipe. A tab and a carriage return count as blanks, and a last line without a newline is still
  // an answer.
  const Case cases[] = {
      {"tok\nnext\n", "tok", "", "next\n"},
      {"\ttok  x\r\n", "tok", "", ""},
      {"tok-without-newline", "tok-without-newline", "", ""},
      {"\nnext\n", nullptr, "unexpected newline", "next\n"},
      {"   \n", nullptr, "unexpected newline", ""},
      {"", nullptr, "no answer given: the standard input has ended", ""},
  };
  for (const Case& c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string in = c.input;
    // The input is written whole and the write end closed before the call, so the end of input is
    // reached instead of waiting for more, here and in the final read loop.
    ASSERT_EQ(::write(p[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ::close(p[1]);
    auto r = vn::cmd::readTokenAnswer(p[0]);
    if (c.token) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(*r, c.token);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(), c.error);
    }
    std::string rest;
    char buf[64];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(rest, c.left) << c.input;
    ::close(p[0]);
  }
}
