// The frame run for real in a child process: settings file writing, help-word rework,
// signals, exit statuses and the crash report.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/root.h"
#include "cmd/state.h"

namespace fs = std::filesystem;
using vn::cli::Command;

namespace {

// A file that cannot be opened gives an empty string, so an empty result alone does not tell a
// missing file from an empty one.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stands in for the user's home directory, so a run reads and writes its settings, cookies and
// crash report here. It is removed with its content when the test ends.
struct TempHome {
  std::string dir;
  TempHome() {
    char tmpl[] = "/tmp/vn-unit-home-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempHome() { fs::remove_all(dir); }
};

// Forks, runs the real frame on `args` with the program's tree plus `extra` commands,
// and returns the child's wait status. stdout/stderr go to files in home.
int runFrame(const std::string& home, std::vector<std::string> args, std::function<void(Command&)> extra = {},
             std::function<void(pid_t)> whileRunning = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    // Files take output of any length without a reader, so the parent can simply wait for the
    // child and read them afterwards.
    int out = ::open((home + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((home + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Has to be armed in the child before the command runs, as the crash test lets an exception
    // escape from one.
    vn::cmd::armPanicGuard();
    auto root = vn::cmd::RootCmd();
    if (extra) extra(*root);
    vn::cmd::executeRoot(std::move(root), args);
    // The child is a copy of the test process. If executeRoot returns, it must end here and not go
    // on into the remaining tests; _Exit also skips the exit handlers inherited from the parent.
    std::_Exit(0);
  }
  // Runs in the parent while the child is not yet waited for, so the process number still belongs
  // to it even if it has already ended.
  if (whileRunning) whileRunning(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status. The exit code has to be taken out of it with WIFEXITED and
  // WEXITSTATUS.
  return status;
}

void addSleeper(Command& root) {
  auto c = std::make_unique<Command>("sleeper", "waits a while");
  c->annotations[vn::cmd::kAnnotBckConnect] = "FALSE";
  c->runE = [](Command& cmd, const std::vector<std::string>&) -> vn::Error {
    // Must outlast the signals: sendAfterStart waits 300 ms and leaves 100 ms after each, so a
    // third signal goes out at about 500 ms, while the command is still asleep. The text after the
    // sleep tells whether it was allowed to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cmd.outOrStdout() << "finished\n";
    return {};
  };
  root.addCommand(std::move(c));
}

void addCrasher(Command& root) {
  auto c = std::make_unique<Command>("crasher", "throws");
  c->annotations[vn::cmd::kAnnotBckConnect] = "FALSE";
  c->runE = [](Command&, const std::vector<std::string>&) -> vn::Error {
    // The error is thrown and not returned, so it leaves the handler by the path that the crash
    // report covers.
    throw std::runtime_error("index out of range [3] with length 2");
  };
  root.addCommand(std::move(c));
}

// Looks every 10 ms, at most 200 times, so it gives up after about two seconds. The result tells
// whether the file is there.
bool waitForFile(const std::string& p) {
  for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

void sendAfterStart(pid_t pid, const std::string& home, std::initializer_list<int> sigs) {
  // The pre-run creates the cookie directory just before it starts the signal monitor.
  waitForFile(home + "/.velnora/vn-cli/cookies");
  // Covers the gap between the creation of the directory and the start of the monitor; a signal
  // sent earlier would meet the default action and kill the child.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int s : sigs) {
    ::kill(pid, s);
    // The pause keeps the signals in order, since several pending at the same time need not be
    // delivered in the order they were sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

TEST(Signals, TermIsIgnoredAndInterruptEndsWithStatusFour) {
  TempHome h;
  // The checks below look for log lines, so the run asks for the debug level. Neither of the first
  // two signals may end the program; status 4 has to come from the interrupt.
  int st = runFrame(h.dir, {"-L", "debug", "sleeper"}, addSleeper, [&](pid_t pid) {
    sendAfterStart(pid, h.dir, {SIGTERM, SIGWINCH, SIGINT});
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
  std::string err = readAll(h.dir + "/stderr");
  EXPECT_NE(err.find("Detect signal terminated"), std::string::npos) << err;
  EXPECT_NE(err.find("Send signal interrupt (from main)"), std::string::npos) << err;
  EXPECT_NE(err.find("End vn-cli with signal 4"), std::string::npos) << err;
  // The interrupt must end the program during the sleep, before the command writes its line.
  EXPECT_EQ(readAll(h.dir + "/stdout"), "");
}

TEST(Signals, TermAloneLetsTheCommandFinish) {
  TempHome h;
  int st = runFrame(h.dir, {"sleeper"}, addSleeper, [&](pid_t pid) { sendAfterStart(pid, h.dir, {SIGTERM}); });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(readAll(h.dir + "/stdout"), "finished\n");
}

TEST(Signals, InterruptUnderNoErrorEndsWithZeroAfterCleanUp) {
  TempHome h;
  int st =
      runFrame(h.dir, {"--noerror", "sleeper"}, addSleeper, [&](pid_t pid) { sendAfterStart(pid, h.dir, {SIGINT}); });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(readAll(h.dir + "/stdout"), "");  // ended before the handler finished
}

TEST(Crash, EscapingExceptionWritesTheReportAndEndsWithOne) {
  TempHome h;
  int st = runFrame(h.dir, {"crasher"}, addCrasher);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  std::string dir = h.dir + "/.velnora/vn-cli/";
  std::string report = readAll(dir + "vn-cli.crash");
  // rfind with position 0 tests only the very beginning, so the report has to start with this
  // text.
  EXPECT_EQ(report.rfind("error: index out of range [3] with length 2\n\nStacktrace: \n\n", 0), 0u) << report;
  // The expected beginning is 59 characters long, so more than 80 means that at least 22
  // characters of stack trace follow it.
  EXPECT_GT(report.size(), 80u);
  EXPECT_EQ(report.back(), '\n');
  std::string err = readAll(h.dir + "/stderr");
  EXPECT_NE(err.find("something wrong happened while running vn-cli"), std::string::npos) << err;
  EXPECT_NE(err.find("a crash report file, named vn-cli.crash, has been created inside " + dir), std::string::npos)
      << err;
}

TEST(Settings, WritingASettingKeepsTheOthersSortedAndTabIndented) {
  TempHome h;
  std::string dir = h.dir + "/.velnora/vn-cli/";
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the text is in the file before its mode is changed and
    // the child starts.
    std::ofstream f(dir + "vn-cli-config.json");
    f << R"({"pkgsdir": "/p", "loglevel": "info"})";
  }
  ::chmod((dir + "vn-cli-config.json").c_str(), 0640);
  auto writer = [](Command& root) {
    auto c = std::make_unique<Command>("setit", "writes settings");
    c->annotations[vn::cmd::kAnnotBckConnect] = "FALSE";
    c->runE = [](Command&, const std::vector<std::string>&) -> vn::Error {
      // The second write has to keep what the first one added. Starting from two keys, the file
      // ends with four, sorted by name and not by the time they were written.
      if (vn::Error e = vn::cmd::initOrUpdateDefCfgFile("serveralias", "prod")) return e;
      return vn::cmd::initOrUpdateDefCfgFile("nopager", "true");
    };
    root.addCommand(std::move(c));
  };
  int st = runFrame(h.dir, {"setit"}, writer);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0) << readAll(h.dir + "/stderr");
  EXPECT_EQ(
      readAll(dir + "vn-cli-config.json"),
      "{\n\t\"loglevel\": \"info\",\n\t\"nopager\": \"true\",\n\t\"pkgsdir\": \"/p\",\n\t\"serveralias\": \"prod\"\n}");
  struct stat sb {};
  ::stat((dir + "vn-cli-config.json").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);  // an existing file keeps its mode
}

TEST(Settings, FirstWriteCreatesTheDefaultFile0600) {
  TempHome h;
  // The home starts out empty, so this one write has to create the directories as well as the
  // file.
  auto writer = [](Command& root) {
    auto c = std::make_unique<Command>("setit", "writes a setting");
    c->annotations[vn::cmd::kAnnotBckConnect] = "FALSE";
    c->runE = [](Command&, const std::vector<std::string>&) -> vn::Error {
      return vn::cmd::initOrUpdateDefCfgFile("serveralias", "dev");
    };
    root.addCommand(std::move(c));
  };
  int st = runFrame(h.dir, {"setit"}, writer);
  ASSERT_EQ(WEXITSTATUS(st), 0) << readAll(h.dir + "/stderr");
  std::string file = h.dir + "/.velnora/vn-cli/vn-cli-config.json";
  EXPECT_EQ(readAll(file), "{\n\t\"serveralias\": \"dev\"\n}");
  struct stat sb {};
  ::stat(file.c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// The help words are removed only for update commands and the three local package commands,
// judged on the command the line names; the order of the other words is kept.
TEST(Rework, HelpWordsOnlyForUpdateCommands) {
  auto root = std::make_unique<Command>("vn-cli", "root");
  auto mk = [](Command& parent, const std::string& use) -> Command& {
    auto c = std::make_unique<Command>(use, use);
    c->runE = [](Command&, const std::vector<std::string>&) { return vn::Error(); };
    return parent.addCommand(std::move(c));
  };
  auto& projects = root->addCommand(std::make_unique<Command>("projects", "projects"));
  // The flag is declared because one case passes "--name x": the words are judged against this
  // tree, and both must survive the removal of the help word.
  mk(projects, "update <project>").flags().String("name", "", "", "name");
  mk(projects, "delete <project>");
  auto& local = root->addCommand(std::make_unique<Command>("local", "local"));
  auto& pkg = local.addCommand(std::make_unique<Command>("package", "package"));
  mk(pkg, "build");
  mk(pkg, "fetch");

  // An empty want means that nothing is reworked: the function returns an empty list, not a copy
  // of the input.
  struct Case {
    std::vector<std::string> in, want;
  };
  // In the delete case "update-test" is only an argument, so the command is not an update and the
  // help flag stays. A line that begins with "help" is left alone too, and so is an update without
  // any help word.
  std::vector<Case> cases = {
      {{"projects", "update", "p1", "--help"}, {"projects", "update", "p1"}},
      {{"projects", "update", "--help", "a1", "--name", "x"}, {"projects", "update", "a1", "--name", "x"}},
      {{"projects", "update", "-h", "p1", "help"}, {"projects", "update", "p1"}},
      {{"projects", "delete", "update-test", "-h"}, {}},
      {{"help", "projects", "update"}, {}},
      {{"projects", "update", "p1"}, {}},
      {{"local", "package", "build", "--help"}, {"local", "package", "build"}},
      {{"local", "package", "fetch", "--help"}, {}},
  };
  for (const auto& c : cases) {
    // The kept words live in the process-wide state and would otherwise carry over from the case
    // before.
    vn::cmd::state().keptArgs.clear();
    auto got = vn::cmd::reworksArgsIfNeeded(*root, c.in);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
    // After a rework the state holds the full original line, help words included; without one it
    // stays empty.
    EXPECT_EQ(vn::cmd::state().keptArgs, c.want.empty() ? std::vector<std::string>{} : c.in);
  }
}

TEST(Completion, CleanCompletionTabDropsDuplicatesAndLeftOut) {
  // "two" is removed because the second list names it, "four" matches nothing, and the repeated
  // "one" is kept once.
  auto got = vn::cmd::cleanCompletionTab({"one", "two", "one", "three"}, {"two", "four"});
  // The order of the result is not part of what is checked, so it is sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "three"}));
}
