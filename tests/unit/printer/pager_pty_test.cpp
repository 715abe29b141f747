// The pager and the in-place updater in a child process on a real pseudo-terminal, keys typed
// through the terminal's master side; the same list on a pipe; the updater's screen in tmux.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "pty_driver.h"

namespace vn::printer::testing {
namespace {

const std::string kPurple = "\x1b[0035m";
const std::string kReset = "\x1b[0000m";

std::string prompt(int page, int pages, const char* nav) {
  return fmt::format("{}Page: {}/{} - Navigation: {}\n{}", kPurple, page, pages, nav, kReset);
}
const char* kFirst = "(N)ext/(Q)uit";
const char* kMiddle = "(N)ext/(P)revious/(Q)uit";
const char* kLast = "(P)revious/(Q)uit";

struct TraceFile {
  std::string path;
  TraceFile() {
    char tmpl[] = "/tmp/vn-pager-trace-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    path = tmpl;
  }
  ~TraceFile() { ::unlink(path.c_str()); }
  std::string read() const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

std::map<std::string, std::string> pagerEnv(const TraceFile& t, std::map<std::string, std::string> extra = {}) {
  extra["VN_PRINTER_TEST_DRIVER"] = "pager";
  extra["VN_PD_TRACE"] = t.path;
  return extra;
}

std::string rows(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("obj-{:03}\t name-{}\n", i, i);
  return s;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(PagerPty, NavigatesWithKeysAndShowsTheHeaderOnEveryPage) {
  TraceFile trace;
  PtyChild c(pagerEnv(trace), 40, 100);

  size_t at = c.waitFor(prompt(1, 4, kFirst));
  ASSERT_NE(at, std::string::npos) << c.output();
  EXPECT_EQ(c.output().substr(0, at), "\x1b[0032m[OK]\n" + kReset + "ID\t Name\n" + rows(1, 37) + prompt(1, 4, kFirst));

  struct Step {
    std::string keys;
    std::string prompt;
    std::string page;  // what the page shows above its prompt
  };
  const std::vector<Step> steps = {
      {"n", prompt(2, 4, kMiddle), "ID\t Name\n" + rows(38, 74)},
      {" ", prompt(3, 4, kMiddle), "ID\t Name\n" + rows(75, 111)},
      {"\x1b[6~", prompt(4, 4, kLast), "ID\t Name\n" + rows(112, 120)},
      // On the last page "n" is ignored, as are an arrow key and an unknown key; Page Up goes back.
      {"nN\x1b[Ax\x1b[5~", prompt(3, 4, kMiddle), "ID\t Name\n" + rows(75, 111)},
      {"P", prompt(2, 4, kMiddle), "ID\t Name\n" + rows(38, 74)},
      {"p", prompt(1, 4, kFirst), "ID\t Name\n" + rows(1, 37)},
      {"p", prompt(2, 4, kMiddle), ""},  // "p" on page 1 is ignored: the "n" that follows counts
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    ASSERT_TRUE(c.waitRaw(true)) << "step " << i;
    c.send(i + 1 == steps.size() ? s.keys + "n" : s.keys);
    size_t next = c.waitFor(s.prompt, at);
    ASSERT_NE(next, std::string::npos) << "step " << i << ": " << c.output().substr(at);
    if (!s.page.empty()) {
      EXPECT_EQ(c.output().substr(at, next - at), s.page + s.prompt) << "step " << i;
    }
    at = next;
  }
  ASSERT_TRUE(c.waitRaw(true));
  c.send("q");
  ASSERT_NE(c.waitFor("DONE", at), std::string::npos) << c.output().substr(at);
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  EXPECT_NE(c.output().find("DONE err=[] restored=yes isterm=1 nopager=0"), std::string::npos);
  EXPECT_EQ(trace.read(), "1 37\n2 37\n3 37\n4 37\n3 37\n2 37\n1 37\n2 37\n");
}

TEST(PagerPty, CtrlCAndCtrlDEndTheListNormally) {
  for (const std::string key : {"\x03", "\x04", "Q"}) {
    TraceFile trace;
    PtyChild c(pagerEnv(trace), 40, 100);
    ASSERT_NE(c.waitFor(prompt(1, 4, kFirst)), std::string::npos);
    ASSERT_TRUE(c.waitRaw(true));
    c.send(key);
    ASSERT_NE(c.waitFor("DONE"), std::string::npos) << c.output();
    EXPECT_TRUE(exitedWith(c.wait(), 0)) << "key " << int(key[0]);
    EXPECT_NE(c.output().find("DONE err=[] restored=yes"), std::string::npos) << c.output();
    EXPECT_EQ(trace.read(), "1 37\n");
  }
}

TEST(PagerPty, PageSizeFollowsTheTerminalHeight) {
  struct Case {
    int rows;
    std::map<std::string, std::string> env;
    int perPage;
  } cases[] = {
      {40, {}, 37},
      {40, {{"VN_PD_NOHEADER", "1"}}, 38},
      {40, {{"VN_PD_VERBOSE", "1"}, {"VN_PD_LINES", "15"}}, 2},
      {40, {{"VN_PD_VERBOSE", "1"}, {"VN_PD_LINES", "1"}}, 38},
      {2, {}, 1},
  };
  for (const auto& k : cases) {
    TraceFile trace;
    PtyChild c(pagerEnv(trace, k.env), k.rows, 100);
    int pages = (120 + k.perPage - 1) / k.perPage;
    ASSERT_NE(c.waitFor(prompt(1, pages, kFirst)), std::string::npos) << k.rows << "/" << k.perPage << c.output();
    ASSERT_TRUE(c.waitRaw(true));
    c.send("q");
    EXPECT_TRUE(exitedWith(c.wait(), 0));
    EXPECT_EQ(trace.read(), fmt::format("1 {}\n", k.perPage));
    if (k.env.count("VN_PD_NOHEADER")) {
      EXPECT_EQ(c.output().find("ID\t"), std::string::npos);
    }
  }
}

TEST(PagerPty, ListOnOnePageNeedsNoKey) {
  TraceFile trace;
  PtyChild c(pagerEnv(trace, {{"VN_PD_TOTAL", "10"}}), 40, 100);
  ASSERT_NE(c.waitFor("DONE"), std::string::npos) << c.output();
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  EXPECT_EQ(c.output().find("Page:"), std::string::npos);
  EXPECT_NE(c.output().find("ID\t Name\n" + rows(1, 10) + "\nDONE"), std::string::npos);
  EXPECT_EQ(trace.read(), "1 37\n");
}

TEST(PagerPty, RawModeShowsOnlyJsonButStillWaitsForKeys) {
  TraceFile trace;
  PtyChild c(pagerEnv(trace, {{"VN_PD_RAW", "1"}, {"VN_PD_TOTAL", "40"}}), 40, 100);
  ASSERT_TRUE(c.waitRaw(true)) << c.output();
  c.send("n");
  // The last page is not the first: its prompt is not shown, but a key is still awaited.
  ASSERT_NE(c.waitFor("{\"id\":40}]\n"), std::string::npos) << c.output();
  ASSERT_TRUE(c.waitRaw(true));
  c.send("q");
  ASSERT_NE(c.waitFor("\nDONE"), std::string::npos) << c.output();
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  std::string json1 = "[";
  for (int i = 1; i <= 37; ++i) json1 += fmt::format("{}{{\"id\":{}}}", i > 1 ? "," : "", i);
  json1 += "]\n";
  EXPECT_EQ(c.output().substr(0, c.output().find("\nDONE")), json1 + "[{\"id\":38},{\"id\":39},{\"id\":40}]\n");
  EXPECT_EQ(trace.read(), "1 37\n2 37\n");
}

TEST(PagerPty, StandardInputNotATerminal) {
  TraceFile trace;
  PtyChild c(pagerEnv(trace, {{"VN_PD_STDIN_NULL", "1"}}), 40, 100);
  ASSERT_NE(c.waitFor("DONE"), std::string::npos) << c.output();
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  EXPECT_NE(c.output().find(prompt(1, 4, kFirst) + "\nDONE err=[inappropriate ioctl for device]"), std::string::npos)
      << c.output();
}

TEST(PagerPty, TerminalRestoredWhenInterruptedDuringAKeyRead) {
  PtyChild c({{"VN_PRINTER_TEST_DRIVER", "restore"}}, 24, 80);
  ASSERT_NE(c.waitFor("READY"), std::string::npos);
  ASSERT_TRUE(c.waitRaw(true));
  c.signal(SIGUSR1);
  ASSERT_NE(c.waitFor("RESTORED icanon=1 echo=1"), std::string::npos) << c.output();
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  EXPECT_EQ(c.output().find("KEY"), std::string::npos);
}

TEST(PagerPipe, OffATerminalAllPagesOf50OneHeaderNoEscapes) {
  TraceFile trace;
  auto r = runOnPipe(pagerEnv(trace));
  EXPECT_TRUE(exitedWith(r.status, 0));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out, "[OK]\nID\t Name\n" + rows(1, 120) + "\nDONE err=[] restored=no isterm=0 nopager=1\n");
  EXPECT_EQ(trace.read(), "1 50\n2 50\n3 50\n");

  TraceFile t2;
  r = runOnPipe(pagerEnv(t2, {{"VN_PD_NOHEADER", "1"}}));
  EXPECT_EQ(r.out, "[OK]\n" + rows(1, 120) + "\nDONE err=[] restored=no isterm=0 nopager=1\n");
}

// ---- In-place updates ---------------------------------------------------------------------

TEST(UpdateLinesPty, ErasesTheRowsOfTheLongerLines) {
  PtyChild c({{"VN_PRINTER_TEST_DRIVER", "update"}}, 30, 80);
  ASSERT_NE(c.waitFor("UPDATE-DONE\n"), std::string::npos) << c.output();
  EXPECT_TRUE(exitedWith(c.wait(), 0));
  auto green = [](const std::string& s) { return "\x1b[0032m" + s + kReset + "\n"; };
  auto reset = [](const std::string& s) { return kReset + s + kReset + "\n"; };
  std::string erase6 = "\x1b[6A";
  for (int i = 0; i < 6; ++i) erase6 += "\x1b[K\n";
  erase6 += "\x1b[6A";
  // 1 + 3 (200 wide) + 1 (exactly 80 wide) + 1 screen rows
  EXPECT_EQ(c.output(), "BEGIN\n" + green("a") + green(std::string(200, 'x')) + green(std::string(80, 'y')) +
                            green("b") + erase6 + reset("c") + reset("d") + "UPDATE-DONE\n");
}

std::string runCapture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  ::pclose(f);
  return out;
}

TEST(UpdateLinesTmux, ScreenHoldsOnlyTheNewBlock) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  std::string sock = fmt::format("vn-printer-test-{}", ::getpid());
  std::string tmux = "tmux -L " + sock + " -f /dev/null";
  std::string cmd =
      tmux + " new-session -d -s t -x 80 -y 30 'env VN_PRINTER_TEST_DRIVER=update VN_PD_HOLD=1 " + selfExe() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string screen;
  for (int i = 0; i < 200 && screen.find("UPDATE-DONE") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    screen = runCapture(tmux + " capture-pane -p -t t");
  }
  std::system((tmux + " kill-server >/dev/null 2>&1").c_str());
  std::vector<std::string> lines;
  std::stringstream ss(screen);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"BEGIN", "c", "d", "UPDATE-DONE"})) << screen;
}

}  // namespace
}  // namespace vn::printer::testing
