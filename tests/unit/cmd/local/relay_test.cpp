// The relay in the real frame: a command of this test program, run by the program's own root
// in a child on a real pseudo-terminal against the fake agent, runs two relays one after the
// other and then asks a question. Keys typed during each relay go with that relay's ticket
// only, and keys typed at the question reach the question. Also the two text rules the relay
// and the start requests rest on.
#include "cmd/local/relay.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../common/fake_server.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vn::testing::FakeServer;

namespace vn::cmd {
namespace {

TEST(RelayText, AgentCommandLineValuesAreQuotedOnlyWhenTheyNeedIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/devel/vn-build", "/home/devel/vn-build"},
      {"/a/b_c-d.e+f,g:h=i@j%k", "/a/b_c-d.e+f,g:h=i@j%k"},
      {"/data/my build", "'/data/my build'"},
      {"/x;rm -rf /", "'/x;rm -rf /'"},
      {"it's", "'it'\\''s'"},
      {"$(id)", "'$(id)'"},
      {"/été", "'/été'"},
      {"", "''"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(shellQuoteIfNeeded(in), want) << in;
}

TEST(RelayText, KeysAreNeverCutInsideACharacter) {
  const std::pair<std::string, size_t> cases[] = {
      {"abc", 0},
      {"a\xc3", 1},              // é begun
      {"a\xc3\xa9", 0},          // é whole
      {"a\xe2\x82", 2},          // € begun
      {"a\xf0\x9f\x98", 3},      // an emoji begun
      {"a\xf0\x9f\x98\x80", 0},  // whole
      {"a\x80", 0},              // a stray continuation byte is no beginning
      {"a\xff", 0},              // nor a byte that begins nothing
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(incompleteUtf8Tail(in), want) << ::testing::PrintToString(in);
}

// ---- The real frame --------------------------------------------------------------------------

constexpr char kKey[] = "RELAY";
constexpr char kToken[] = "relay-token";

FakeServer& agent() {
  static FakeServer* a = new FakeServer("agent.mjs", {"--api-key", kKey, "--token", kToken});
  return *a;
}

json rec(const std::string& alias, const std::string& url, json extra = json::object()) {
  json r = {{"alias", alias},         {"serverurl", url}, {"token", kToken},  {"is_admin", false},
            {"localbuilder_url", ""}, {"pkgsdir", ""},    {"sourcesdir", ""}, {"localbuilder_root_dir", ""}};
  r.update(extra);
  return r;
}

// Two relays of `head -c 3`, then a question; the answer is printed.
void addTwoRelays(cli::Command& root) {
  add(root, {.use = "tworelays",
             .run = [](Ctx&) -> Error {
               for (int i = 0; i < 2; ++i) {
                 ladapi::VNLADExecCmdStruct cmd;
                 cmd.WinSizeRows = 24;
                 cmd.WinSizeCol = 80;
                 cmd.CmdLine = "head -c 3";
                 auto ticket = startExecInAgent(cmd);
                 if (!ticket) return ticket.error();
                 if (Error e = listenStdoutErrAndIn(*ticket)) return e;
               }
               auto a = vnYesOrNoQuestion("go on? (y/N)");
               if (!a) return a.error();
               state().cliPrinter->CustomColorPrintF("RESET", "answer={}\n", *a);
               return {};
             },
             .needs = need::nothing | need::localBuilder,
             .preRun = initEventsVNLAD});
}

json processes() { return json::parse(agent().control("GET", "/__fake/processes")); }

class Terminal {
 public:
  explicit Terminal(const std::string& home) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("VN_LOCALBUILDER_APIKEY", kKey, 1);
      armPanicGuard();
      auto root = RootCmd();
      addTwoRelays(*root);
      executeRoot(std::move(root), {"tworelays"});
      std::_Exit(0);
    }
  }
  ~Terminal() {
    if (status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  void pump(std::chrono::milliseconds wait = 20ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) out_.append(buf, static_cast<size_t>(n));
  }
  bool raw() {
    termios t{};
    return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) == 0;
  }
  // Pumps the output until pred holds.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump();
    }
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int wait() {
    until([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; });
    for (int i = 0; i < 5; ++i) pump();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  const std::string& out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string out_;
};

TEST(RelayFrame, TwoRelaysKeepTheirKeysAndLaterKeysReachTheQuestion) {
  char tmpl[] = "/tmp/vn-relay-XXXXXX";
  std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/.velnora/vn-cli/cookies");
  std::ofstream(home + "/.velnora/vn-cli/access_token.json")
      << json::array({rec("default", "http://127.0.0.1:9", {{"localbuilder_root_dir", "/tmp"}})}).dump();
  std::ofstream(home + "/.velnora/vn-cli/local_builder.json")
      << json::array({rec("local_builder", agent().url())}).dump();
  agent().control("DELETE", "/__fake/process");
  size_t before = processes().size();

  Terminal term(home);
  auto nth = [&](size_t i) -> json {
    json p = processes();
    return p.size() > before + i ? p[before + i] : json();
  };
  // The build-root probe, then the first relay.
  ASSERT_TRUE(term.until([&] { return nth(1).is_object() && term.raw(); })) << term.out();
  EXPECT_EQ(nth(0)["line"], "ls /tmp");
  term.type("abc");
  ASSERT_TRUE(term.until([&] { return nth(2).is_object() && term.raw(); })) << term.out();
  term.type("def");
  ASSERT_TRUE(term.until([&] { return term.out().find("go on? (y/N)") != std::string::npos; })) << term.out();
  term.type("y\n");
  EXPECT_EQ(term.wait(), 0) << term.out();

  json first = nth(1), second = nth(2);
  EXPECT_EQ(first["stdin"], "abc");
  EXPECT_EQ(second["stdin"], "def");
  EXPECT_EQ(first["status"], 0);
  EXPECT_EQ(second["status"], 0);
  EXPECT_NE(first["ticket"], second["ticket"]);
  EXPECT_TRUE(nth(3).is_null()) << "nothing else was started";
  EXPECT_NE(term.out().find("answer=y"), std::string::npos) << term.out();
  fs::remove_all(home);
}

}  // namespace
}  // namespace vn::cmd
