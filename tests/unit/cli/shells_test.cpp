// The completion scripts in the real shells. This test binary stands in for the program:
// a "vn-cli" wrapper on PATH runs it with VN_CLI_TEST_PROGRAM=1, so the scripts' requests
// are answered by the test tree. Bash and zsh run interactively on a pseudo-terminal and are
// sent real key presses (TAB); a key bound to a small widget writes the edited line to a
// file after each completion. Fish is asked with "complete -C".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/command.h"
#include "test_tree.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Returns an absolute path because execve does not search PATH. An empty result means the shell is
// not installed, and the tests then skip instead of failing.
std::string findProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// A file that does not exist reads as empty text. PtyShell::dumps() depends on this, since the
// dump file is created only by the first press of the dump key.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier contents. The stream is closed on return, so the text is complete on disk
// before a shell is started to read it.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
}

// This is the whole environment of the child, with nothing inherited from the test run. The bin
// directory comes first in PATH so that "vn-cli" finds the wrapper. HOME and INPUTRC keep the
// user's own settings out, the UTF-8 locale is needed for the case with accented letters, and the
// width of 200 leaves room for a candidate and its description on one line.
std::vector<std::string> environment(const fs::path& dir) {
  return {"PATH=" + dir.string() + "/bin:/usr/bin:/bin",
          "HOME=" + dir.string(),
          "TERM=xterm",
          "LANG=C.UTF-8",
          "INPUTRC=/dev/null",
          "COLUMNS=200",
          "LINES=50"};
}

// The pointers refer into the strings of v, so v must outlive the result and stay unchanged. The
// null at the end is the terminator execve requires.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end; returns its standard output.
std::string runProgram(std::vector<std::string> argv, std::vector<std::string> env, int* status = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // Standard input is empty, so the program cannot wait for keys, and its error messages are
    // discarded, so the returned text holds standard output alone.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    close(fds[0]);
    auto a = cstrings(argv);
    auto e = cstrings(env);
    execve(a[0], a.data(), e.data());
    // Reached only if execve failed. _exit skips the exit handlers and stream buffers copied from
    // the test process, which would otherwise run or be printed a second time.
    _exit(127);
  }
  // The parent must give up its copy of the write end: read() reports end of file only when no
  // process holds that end open.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  // Waiting comes after the pipe was read to its end. The other order could hang, because a child
  // that fills the pipe blocks until someone reads.
  waitpid(pid, &st, 0);
  // The raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
  if (status) *status = st;
  return out;
}

// An interactive shell on a pseudo-terminal.
class PtyShell {
 public:
  PtyShell(std::vector<std::string> argv, std::vector<std::string> env, fs::path dump) : dump_(std::move(dump)) {
    // The same size as COLUMNS and LINES in environment(), so the terminal and the variables
    // agree.
    struct winsize ws {};
    ws.ws_row = 50;
    ws.ws_col = 200;
    // forkpty makes the new terminal the child's standard input, output and error as well as its
    // controlling terminal. The shell therefore behaves as with a user, with line editing and key
    // bindings, which it would not do on a pipe.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      auto a = cstrings(argv);
      auto e = cstrings(env);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
  }
  ~PtyShell() {
    // The check matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid_ > 0) {
      // SIGKILL because interactive shells ignore SIGTERM. The wait that follows removes the
      // zombie.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Tells only that the fork worked. A shell that could not be executed shows up later, when the
  // READY text does not arrive.
  bool started() const { return pid_ > 0; }

  void send(const std::string& keys) {
    size_t off = 0;
    // A terminal may accept only part of the bytes, so the rest is sent in further rounds. On an
    // error the keys are dropped silently and the caller notices by its timeout.
    while (off < keys.size()) {
      ssize_t n = write(master_, keys.data() + off, keys.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  // Reads what the shell prints (it would block on a full terminal otherwise) until `done`.
  template <typename Pred>
  bool pumpUntil(Pred done, int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      pollfd p{master_, POLLIN, 0};
      // The short wait lets `done` be checked again about every 20 ms even when the shell prints
      // nothing. This is needed for complete(), whose condition depends on the dump file and not
      // on the screen.
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) screen_.append(buf, static_cast<size_t>(n));
      }
    }
    // One last check, as the condition may have become true during the final round.
    return done();
  }

  // Reads until the shell has been quiet for a moment: a listing may still be on its way.
  void drain() {
    // Each piece of output starts the 150 ms again, so a listing that arrives in several parts is
    // read to its end.
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(150)) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        // The terminal was closed or failed, so no more output can come.
        if (n <= 0) return;
        screen_.append(buf, static_cast<size_t>(n));
        quietSince = std::chrono::steady_clock::now();
      }
    }
  }

  // Searches everything printed since the start, including the echo of typed commands. A text to
  // wait for must therefore not appear literally in the command that prints it.
  bool waitForText(const std::string& text) {
    return pumpUntil([&] { return screen_.find(text) != std::string::npos; });
  }

  // Types `keys` (ending in TAB presses), then the dump key; returns the edited line and what
  // the shell printed meanwhile (listings of candidates).
  // With `listing`, waits for the shell to go quiet, so that a listing is read whole.
  std::pair<std::string, std::string> complete(const std::string& keys, bool listing = false) {
    // Both positions are taken before any key is sent. The dump file only grows, so the line at
    // index `before` is the one this call produces, and the screen text after `mark` leaves out
    // what was read for earlier cases.
    size_t before = dumps().size();
    size_t mark = screen_.size();
    send(keys);
    send("\x14");  // Ctrl-T: write the line to the dump file
    // The shell handles keys in order, so a new dump line proves that the completions typed before
    // it have finished.
    bool ok = pumpUntil([&] { return dumps().size() > before; });
    if (listing) drain();
    std::string printed = screen_.substr(mark);
    // Sent after a timeout too, so one failed case does not leave its text in front of the next.
    send("\x15");  // Ctrl-U: clear the line for the next case
    if (!ok) return {"<timeout>", printed};
    return {dumps()[before], printed};
  }

  const std::string& screen() const { return screen_; }

 private:
  // Reads the file anew on each call because the shell writes it from another process. An empty
  // edited line still counts, as an empty entry.
  std::vector<std::string> dumps() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dump_));
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  fs::path dump_;
  std::string screen_;
};

class ShellsTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the shell tests share one directory, wrapper and set of scripts.
  // The files in "work" are chosen for the filters: a .json file, a file with another extension
  // and a directory.
  static void SetUpTestSuite() {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vn-cli-shells-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    fs::create_directories(*dir_ / "bin");
    fs::create_directories(*dir_ / "work" / "sub");
    writeFile(*dir_ / "work" / "data.json", "{}");
    writeFile(*dir_ / "work" / "notes.txt", "");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    fs::path wrapper = *dir_ / "bin" / "vn-cli";
    // Quoting "$@" passes words on unchanged, including an empty last word, which is what
    // completion asks about after a space. exec replaces the sh process, so the exit status is
    // that of the test program.
    writeFile(wrapper, "#!/bin/sh\nVN_CLI_TEST_PROGRAM=1 exec '" + self + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    // The scripts come from the same tree that the wrapper later builds to answer them, so names
    // and candidates match.
    auto t = testing::buildTree();
    writeFile(*dir_ / "vn-cli.bash", t->root->genBashCompletion(true));
    writeFile(*dir_ / "vn-cli.zsh", t->root->genZshCompletion(true));
    writeFile(*dir_ / "vn-cli.fish", t->root->genFishCompletion(true));
  }
  static void TearDownTestSuite() {
    // With an error code remove_all does not throw, so a leftover file cannot fail the suite
    // during cleanup.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path* dir_;
};
fs::path* ShellsTest::dir_ = nullptr;

struct LineCase {
  std::string keys;  // what is typed, TAB presses included
  std::string line;  // the line after completion
};

// Cases both interactive shells must agree on.
const std::vector<LineCase>& commonLineCases() {
  // The space at the end of an expected line is part of the check: it means the word is finished.
  // "pro" fits both projects and project-releases, so only the shared part "project" is inserted,
  // without a space; "projects l" fits list alone and gets one. The "localhost:80" case matters
  // for bash, which by default splits words at colons and could repeat the part before it.
  static const std::vector<LineCase> cases = {
      {"vn-cli pro\t", "vn-cli project"},
      {"vn-cli projects l\t", "vn-cli projects list "},
      {"vn-cli prj g\t", "vn-cli prj get "},
      {"vn-cli projects list --verb\t", "vn-cli projects list --verbose "},
      {"vn-cli -C cfg projects a\t", "vn-cli -C cfg projects add "},
      {"vn-cli -E \u00e9t\u00e9 projects a\t", "vn-cli -E \u00e9t\u00e9 projects add "},
      {"vn-cli projects add --build-type=em\t", "vn-cli projects add --build-type=emulated_build "},
      {"vn-cli projects add --build-type acc\t", "vn-cli projects add --build-type accel_build_cross "},
      {"vn-cli projects add --key k\t", "vn-cli projects add --key key="},  // no space
      {"vn-cli projects add --addr localhost:80\t", "vn-cli projects add --addr localhost:8080 "},
      {"vn-cli projects add --addr rem\t", "vn-cli projects add --addr remote:9000 "},
      {"vn-cli projects get b\t", "vn-cli projects get beta "},
      {"vn-cli completion z\t", "vn-cli completion zsh "},
      {"vn-cli local package build --package-active-branch x --h\t",
       "vn-cli local package build --package-active-branch x --help "},
      // file names: default completion, filtered by extension, directories only, none
      {"vn-cli projects add --name da\t", "vn-cli projects add --name data.json "},
      {"vn-cli projects add --file no\t", "vn-cli projects add --file no"},
      {"vn-cli projects add --file da\t", "vn-cli projects add --file data.json "},
      {"vn-cli projects add --file su\t", "vn-cli projects add --file sub/"},
      {"vn-cli projects add --dir da\t", "vn-cli projects add --dir da"},
      {"vn-cli projects add --dir su\t", "vn-cli projects add --dir sub/"},
      {"vn-cli projects no\t", "vn-cli projects no"},  // no file names where commands are expected
      {"vn-cli projects add --fail ne\t", "vn-cli projects add --fail ne"},  // an error offers nothing
  };
  return cases;
}

TEST_F(ShellsTest, BashRegistersTheFunction) {
  std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  // "complete -p" prints the registration as bash stored it. If sourcing fails, "&&" stops the
  // command and the output is empty.
  std::string out = runProgram(
      {bash, "--norc", "--noprofile", "-c", "source " + (*dir_ / "vn-cli.bash").string() + " && complete -p vn-cli"},
      environment(*dir_));
  EXPECT_EQ(out, "complete -o default -F _vn_cli_complete vn-cli\n");
}

TEST_F(ShellsTest, BashCompletesOnATerminal) {
  std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  fs::path dump = *dir_ / "bash.dump";
  PtyShell sh({bash, "--norc", "--noprofile", "-i"}, environment(*dir_), dump);
  ASSERT_TRUE(sh.started());
  // The bound key appends READLINE_LINE, the line being edited, to the dump file. The raised query
  // limit stops bash from asking before it shows a long listing. The marker is typed as RE''ADY:
  // the echo of the command keeps the quotes, so only the output of echo matches READY, which
  // proves the setup before it has run.
  sh.send(
      "PS1='$ '; bind 'set bell-style none'; bind 'set completion-query-items 1000'; bind -x '\"\\C-t\": printf "
      "\"%s\\n\" \"$READLINE_LINE\" >> " +
      dump.string() + "'; source " + (*dir_ / "vn-cli.bash").string() + "; cd " + (*dir_ / "work").string() +
      "; echo RE''ADY\n");
  ASSERT_TRUE(sh.waitForText("READY")) << sh.screen();
  for (const auto& c : commonLineCases()) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(sh.complete(c.keys).first, c.line);
  }
  // The first TAB inserts "project", the next one finds nothing to add, the third lists the
  // candidates with their descriptions.
  auto [line, printed] = sh.complete("vn-cli pro\t\t\t", true);
  EXPECT_EQ(line, "vn-cli project");
  EXPECT_NE(printed.find("projects          (Projects commands group)"), std::string::npos) << printed;
  EXPECT_NE(printed.find("project-releases  (Released projects commands group)"), std::string::npos) << printed;
  std::tie(line, printed) = sh.complete("vn-cli \t\t", true);
  EXPECT_EQ(line, "vn-cli ");
  EXPECT_NE(printed.find("zorvik"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("completion"), std::string::npos) << "hidden commands are not offered";
  // The order the program asks for is kept.
  std::tie(line, printed) = sh.complete("vn-cli projects add --ordered \t\t", true);
  // The requested order zulu, alpha, mike is neither ascending nor descending, so sorting by the
  // shell in either direction would fail here.
  EXPECT_LT(printed.find("zulu"), printed.find("alpha")) << printed;
  EXPECT_LT(printed.find("alpha"), printed.find("mike")) << printed;
}

TEST_F(ShellsTest, ZshCompletesOnATerminal) {
  std::string zsh = findProgram("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  fs::path dump = *dir_ / "zsh.dump";
  PtyShell sh({zsh, "-f", "-i"}, environment(*dir_), dump);
  ASSERT_TRUE(sh.started());
  // compinit has to run before the script is sourced because it defines compdef; its options skip
  // the question about directory permissions and the cache file. "zle -N" turns the function into
  // a widget, which can then be bound to Ctrl-T and read the edited line from BUFFER.
  sh.send("PS1='%% '; unsetopt beep; autoload -U compinit && compinit -u -D; source " +
          (*dir_ / "vn-cli.zsh").string() + "; __dump() { print -r -- \"$BUFFER\" >> " + dump.string() +
          " }; zle -N __dump; bindkey '^T' __dump; cd " + (*dir_ / "work").string() + "; echo RE''ADY\n");
  ASSERT_TRUE(sh.waitForText("READY")) << sh.screen();
  for (const auto& c : commonLineCases()) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(sh.complete(c.keys).first, c.line);
  }
  // One TAB fewer than in bash: the first inserts the shared part and the second already lists.
  auto [line, printed] = sh.complete("vn-cli pro\t\t", true);
  EXPECT_EQ(line, "vn-cli project");
  EXPECT_NE(printed.find("Projects commands group"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Released projects commands group"), std::string::npos) << printed;
  std::tie(line, printed) = sh.complete("vn-cli projects add --ordered \t", true);
  EXPECT_LT(printed.find("zulu"), printed.find("alpha")) << printed;
  EXPECT_LT(printed.find("alpha"), printed.find("mike")) << printed;
}

TEST_F(ShellsTest, ZshLoadsTheScriptFromFpath) {
  std::string zsh = findProgram("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  fs::path fdir = *dir_ / "fpath";
  fs::create_directories(fdir);
  // compinit looks in the fpath directories for files whose names start with an underscore and
  // reads the "#compdef" line at the top to learn the command, so both the name and that first
  // line matter.
  fs::copy_file(*dir_ / "vn-cli.zsh", fdir / "_vn-cli", fs::copy_options::overwrite_existing);
  fs::path dump = *dir_ / "zsh-fpath.dump";
  PtyShell sh({zsh, "-f", "-i"}, environment(*dir_), dump);
  ASSERT_TRUE(sh.started());
  // fpath must be extended before compinit runs, as that is when the directories are scanned.
  // Nothing is sourced here.
  sh.send("PS1='%% '; fpath=(" + fdir.string() +
          " $fpath); autoload -U compinit && compinit -u -D; __dump() { print "
          "-r -- \"$BUFFER\" >> " +
          dump.string() + " }; zle -N __dump; bindkey '^T' __dump; echo RE''ADY\n");
  ASSERT_TRUE(sh.waitForText("READY")) << sh.screen();
  // zsh loads the function from the file at the first completion, so the second one checks that it
  // also works once loaded.
  EXPECT_EQ(sh.complete("vn-cli projects l\t").first, "vn-cli projects list ");
  EXPECT_EQ(sh.complete("vn-cli zo\t").first, "vn-cli zorvik ");
}

TEST_F(ShellsTest, FishAnswersCompleteRequests) {
  std::string fish = findProgram("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  auto ask = [&](const std::string& line) {
    // The line is placed between single quotes, so a case must not contain one itself. Changing to
    // the work directory makes the file name cases see the known files.
    std::string cmd = "cd " + (*dir_ / "work").string() + "; source " + (*dir_ / "vn-cli.fish").string() +
                      "; complete -C '" + line + "'";
    return runProgram({fish, "--no-config", "-c", cmd}, environment(*dir_));
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vn-cli projects list --verb", "--verbose\tVerbose output\n"},
      {"vn-cli -C cfg projects ", "add\tCreate a project\nget\tGet one project\nlist\tList projects\n"},
      {"vn-cli projects add --build-type=em", "--build-type=emulated_build\n"},
      {"vn-cli projects add --build-type ", "accel_build_cross\nemulated_build\nstandard_build_cross\n"},
      {"vn-cli projects add --ordered ", "zulu\nalpha\nmike\n"},
      {"vn-cli projects add --addr localhost:", "localhost:8080\n"},
      {"vn-cli projects get ", "alpha\tFirst project\nbeta\ngamma\n"},
      {"vn-cli projects no", ""},
      {"vn-cli projects add --fail ", ""},
      {"vn-cli projects add --name da", "data.json\n"},
      {"vn-cli projects add --dir ", "sub/\tDirectory\n"},
  };
  for (auto& [line, want] : cases) {
    // Candidate and description are separated by a tab, with one candidate on each line. The
    // comparison is exact, so it also covers the order and any unwanted extra candidate.
    SCOPED_TRACE(line);
    EXPECT_EQ(ask(line), want);
  }
  // fish sorts in its own way unless told to keep the order
  std::string pro = ask("vn-cli pro");
  EXPECT_NE(pro.find("projects\tProjects commands group\n"), std::string::npos) << pro;
  EXPECT_NE(pro.find("project-releases\tReleased projects commands group\n"), std::string::npos) << pro;
  // Two line ends mean two candidates: nothing besides the two groups may be offered.
  EXPECT_EQ(std::count(pro.begin(), pro.end(), '\n'), 2) << pro;
  // --file offers directories and .json files, not the others (fish adds its own descriptions).
  std::string files = ask("vn-cli projects add --file ");
  EXPECT_NE(files.find("data.json"), std::string::npos) << files;
  EXPECT_NE(files.find("sub/"), std::string::npos) << files;
  EXPECT_EQ(files.find("notes.txt"), std::string::npos) << files;
  // No space after "key=": fish sees two candidates sharing that text.
  std::string key = ask("vn-cli projects add --key ");
  EXPECT_EQ(key.substr(0, 5), "key=\n") << key;
  std::string all = ask("vn-cli ");
  EXPECT_NE(all.find("zorvik\tRun the packaging tool\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("completion"), std::string::npos) << all;
}

TEST_F(ShellsTest, PowerShellCompletes) {
  std::string pwsh = findProgram("pwsh");
  if (pwsh.empty()) GTEST_SKIP() << "PowerShell is not installed";
  auto t = testing::buildTree();
  writeFile(*dir_ / "vn-cli.ps1", t->root->genPowerShellCompletion(false));
  // The script is dot-sourced to run in the current scope before completion is requested. The
  // cursor column 17 is the length of "vn-cli projects l", which puts the cursor at its end.
  std::string cmd = ". " + (*dir_ / "vn-cli.ps1").string() +
                    "; (TabExpansion2 -inputScript 'vn-cli projects l' -cursorColumn 17).CompletionMatches | "
                    "ForEach-Object { $_.CompletionText }";
  EXPECT_EQ(runProgram({pwsh, "-NoProfile", "-NonInteractive", "-Command", cmd}, environment(*dir_)), "list \n");
}

// Needs no shell, so the generated text is checked even where the tests above are skipped.
TEST(ScriptsTest, EachScriptAsksTheProgramWithTheRightRequest) {
  auto t = testing::buildTree();
  Command& r = *t->root;
  // The ":1" leaves out the first word, the program name, since the request is followed by its
  // arguments only.
  EXPECT_NE(r.genBashCompletion(true).find("\"$prog\" __complete \"${words[@]:1}\""), std::string::npos);
  EXPECT_NE(r.genBashCompletion(false).find("\"$prog\" __completeNoDesc \"${words[@]:1}\""), std::string::npos);
  // rfind limited to position 0 tests for a prefix.
  EXPECT_EQ(r.genZshCompletion(true).rfind("#compdef vn-cli\n", 0), 0u);
  EXPECT_NE(r.genZshCompletion(false).find("__completeNoDesc"), std::string::npos);
  EXPECT_NE(r.genFishCompletion(true).find("-a '(__vn_cli_perform_completion)'"), std::string::npos);
  // Called without an argument, the generator leaves the descriptions out. "__complete @Arguments"
  // is not contained in "__completeNoDesc @Arguments", so the two checks below tell the variants
  // apart.
  std::string ps = r.genPowerShellCompletion();
  EXPECT_NE(ps.find("Register-ArgumentCompleter -CommandName 'vn-cli' -Native"), std::string::npos);
  EXPECT_NE(ps.find("__completeNoDesc @Arguments"), std::string::npos);
  EXPECT_NE(r.genPowerShellCompletion(true).find("__complete @Arguments"), std::string::npos);
}

}  // namespace
}  // namespace vn::cli
