// The persistent pre-run for real, in a forked child running the program's frame with a few
// commands of this test program added to the tree, against the fake factory and the fake agent:
// which connections each command opens, the token prompt, the local-builder address rules,
// the configuration and log-level errors, and a Ctrl-C during a wait.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../common/fake_server.h"
#include "cmd/events.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vn::cli::Command;
using vn::testing::FakeServer;
using vn::testing::requestsTo;

namespace {

// The scripted answer to the project creation carries this id and the emitted event repeats it,
// which lets the wait recognise its own project.
constexpr char kAwaited[] = "11111111-2222-4333-8444-555555555555";
// Given to the fake agent at its start and to the child through VN_LOCALBUILDER_APIKEY. The
// agent's requests must carry it bare in their authorization header, whereas the token goes into
// the handshake after "Bearer ".
constexpr char kAgentKey[] = "PLMOK";
constexpr char kAgentToken[] = "agent-token";

// A file that does not exist reads as an empty string, so a check on its content fails with a
// readable difference rather than an exception.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Created on first use and never deleted, so neither the test program nor a forked child runs the
// server object's destructor when it exits.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs");
  return *f;
}
FakeServer& agent() {
  static FakeServer* a = new FakeServer("agent.mjs", {"--api-key", kAgentKey, "--token", kAgentToken});
  return *a;
}

// Builds one connection record with its optional fields empty, then lets extra override them:
// passing {"localbuilder_root_dir", "/rb"} replaces the empty string and leaves the other fields
// alone.
json rec(const std::string& alias, const std::string& url, const std::string& token, json extra = json::object()) {
  json r = {{"alias", alias},         {"serverurl", url}, {"token", token},   {"is_admin", false},
            {"localbuilder_url", ""}, {"pkgsdir", ""},    {"sourcesdir", ""}, {"localbuilder_root_dir", ""}};
  r.update(extra);
  return r;
}

// A temporary home directory for one test, removed with the object. Runs within the same test
// share it, so records, settings and cookies written for one run are still there for the next
// unless they are rewritten.
struct Home {
  std::string dir;
  Home() {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/vn-prerun-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Home() { fs::remove_all(dir); }
  // Ends with a slash because callers append relative names directly.
  std::string cfg() const { return dir + "/.velnora/vn-cli/"; }
  void write(const std::string& rel, const std::string& text) const {
    // Lets a name such as "cookies/default_cookie_file.gb" be written in a home that has no
    // directories yet.
    fs::create_directories(fs::path(cfg() + rel).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is complete on
    // disk before the mode is changed and before a child reads it.
    std::ofstream(cfg() + rel, std::ios::binary) << text;
    ::chmod((cfg() + rel).c_str(), 0600);
  }
  void factories(const json& records) const { write("access_token.json", records.dump(1, '\t')); }
  void locals(const json& records) const { write("local_builder.json", records.dump(1, '\t')); }
  // The child truncates both output files when it starts, so out() and err() describe the latest
  // run only.
  std::string out() const { return readAll(dir + "/stdout"); }
  std::string err() const { return readAll(dir + "/stderr"); }
};

// The commands of this test program: a plain read, a waiting creation and a local-builder run.
void addTestCommands(Command& root) {
  // Has no annotation and so shows what a command gets by default: a factory connection without a
  // websocket.
  auto read = std::make_unique<Command>("readcmd", "reads the factory version");
  read->runE = [](Command& c, const std::vector<std::string>&) -> vn::Error {
    vn::vnapiv1::VNVersion v;
    if (vn::Error e = vn::cmd::state().factoryAPI.load()->VNVersionGet(v)) return e;
    c.outOrStdout() << "version " << v.Version << "\n";
    return {};
  };
  root.addCommand(std::move(read));

  auto wait = std::make_unique<Command>("waitcmd", "creates a project and waits for it");
  // Asks the pre-run for the websocket over which the awaited event arrives.
  wait->annotations[vn::cmd::kAnnotBckWsConnect] = "TRUE";
  // Subscribes before runE sends the request. In the other order the event could be sent before
  // anyone listens for it, and the wait would miss it.
  wait->preRunE = [](Command&, const std::vector<std::string>&) {
    return vn::cmd::CLIRegisterToMultipleEvents({vn::vnapiv1::EvtProjectAdd});
  };
  wait->runE = [](Command&, const std::vector<std::string>&) -> vn::Error {
    auto p = vn::cmd::state().cliPrinter;
    p->CustomColorPrint("RESET", "-- Project creation requested by user --\n");
    p->CustomColorPrint("RESET", "Creating the project...\t");
    // Pushes the unfinished step line out before the wait starts, so it is already in the output
    // when the run is interrupted before "[OK]".
    p->ForceFlush();
    vn::vnapiv1::VNProjectFull reply;
    // Both functions capture reply by reference: the first fills it from the answer, and the
    // second reads its ID and slug to know which object to wait for. The second therefore makes
    // sense only after the request has succeeded.
    return vn::cmd::requestAndWait(
        [&] {
          return vn::cmd::state().factoryAPI.load()->call("POST", "/projects", {}, vn::bckapi::VNBCKBase::into(&reply),
                                                          "project");
        },
        [&] {
          return vn::cmd::awaitObject<vn::vnapiv1::VNProjectFull>(
              {vn::vnapiv1::EvtProjectAdd}, &vn::vnapiv1::EventMsg::DecodeProject, reply.ID, reply.Slug);
        });
  };
  root.addCommand(std::move(wait));

  auto local = std::make_unique<Command>("localcmd", "asks the agent its version");
  // The two annotations reverse the default: no factory connection is opened, and the
  // local-builder agent is connected instead.
  local->annotations[vn::cmd::kAnnotBckConnect] = "FALSE";
  local->annotations[vn::cmd::kAnnotLadConnect] = "TRUE";
  local->runE = [](Command& c, const std::vector<std::string>&) -> vn::Error {
    auto v = vn::cmd::state().localBuilderAPI.load()->GetVersion();
    if (!v) return v.error();
    // Prints the build root and whether a factory connection exists, so the tests can check from
    // the output alone what the pre-run set up.
    c.outOrStdout() << *v << "\nroot '" << vn::cmd::state().localBuildRoot << "' factory "
                    << (vn::cmd::state().factoryConnection.load() ? "open" : "closed") << "\n";
    return {};
  };
  root.addCommand(std::move(local));

  auto comp = std::make_unique<Command>("compcmd", "completes its arguments from the factory");
  // Marks the command as needing the factory to complete its arguments, which makes the pre-run
  // connect even for a completion request.
  comp->annotations[vn::cmd::kAnnotArgNeedBck] = "TRUE";
  // The candidate is fixed and no request is made here, so anything the factory logged during a
  // completion would come from the connection step.
  comp->validArgsFunction = [](Command&, const std::vector<std::string>&, const std::string&) {
    return vn::cli::Completions{{"from-factory"}, vn::cli::CompNoFileComp};
  };
  comp->runE = [](Command&, const std::vector<std::string>&) { return vn::Error(); };
  root.addCommand(std::move(comp));

  // Complete their argument with the number of threads the process runs, with and without a
  // factory connection.
  for (bool needsFactory : {false, true}) {
    auto threads = std::make_unique<Command>(needsFactory ? "threadsfactorycmd" : "threadscmd", "counts threads");
    if (needsFactory) threads->annotations[vn::cmd::kAnnotArgNeedBck] = "TRUE";
    threads->validArgsFunction = [](Command&, const std::vector<std::string>&, const std::string&) {
      // /proc/self/task holds one entry for each thread of the process, so the distance between
      // the two iterators is the number of threads at the time of the completion.
      auto n = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
      return vn::cli::Completions{{std::to_string(n)}, vn::cli::CompNoFileComp};
    };
    threads->runE = [](Command&, const std::vector<std::string>&) { return vn::Error(); };
    root.addCommand(std::move(threads));
  }
}

// Forks and runs the real frame with the test commands; stdin from `input` (closed after it).
int runFrame(const Home& h, std::vector<std::string> args, const std::string& input = "",
             std::function<void(pid_t)> whileRunning = {}) {
  // Input comes from a regular file, so a question that reads past the prepared text meets the end
  // of the input at once instead of blocking the test.
  std::string in = h.dir + "/stdin";
  std::ofstream(in, std::ios::binary) << input;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", h.dir.c_str(), 1);
    ::setenv("VN_LOCALBUILDER_APIKEY", kAgentKey, 1);
    // The three standard streams are redirected before the command tree is built, so everything
    // the frame reads or prints goes through the files of this home.
    int i = ::open(in.c_str(), O_RDONLY);
    int out = ::open((h.dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((h.dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    vn::cmd::armPanicGuard();
    auto root = vn::cmd::RootCmd();
    addTestCommands(*root);
    vn::cmd::executeRoot(std::move(root), args);
    // Reached only if executeRoot returns. It ends the child here with status 0, so that it cannot
    // fall back into the test runner and run the remaining tests a second time.
    std::_Exit(0);
  }
  // Runs in the parent while the child is alive. A callback that gives up has to kill the child,
  // because the waitpid below has no time limit.
  if (whileRunning) whileRunning(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives
  // 137 and SIGINT (2) gives 130, so neither can be mistaken for an exit status chosen by the
  // frame, such as 4.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Flattens the factory's log to "METHOD path" in order of arrival, so one comparison checks which
// requests were sent, how many and in what order.
std::vector<std::string> requestLines() {
  std::vector<std::string> out;
  for (const auto& e : factory().log())
    out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  return out;
}

// The step line of a waiting command: what follows its banner line.
std::string stepLine(const std::string& out) {
  const std::string banner = "-- Project creation requested by user --\n";
  // rfind with position 0 matches only at the very start. Other output comes back whole behind a
  // marker, so the caller's comparison fails and shows what was printed.
  if (out.rfind(banner, 0) != 0) return "(no banner) " + out;
  return out.substr(banner.size());
}

// Made for polling: it takes a new snapshot of the factory's state on each call, so waitUntil sees
// a registration soon after the child makes it.
bool registered(const std::string& name) {
  json st = factory().state();  // kept: the loop reads into it
  for (const auto& r : st["registrations"])
    if (r["name"] == name) return true;
  return false;
}

class PreRun : public ::testing::Test {
 protected:
  // Clears the logs, scripts and state that an earlier test left in the shared servers. The home
  // needs no clearing, since the test library builds a new fixture object for each test.
  void SetUp() override {
    factory().reset();
    agent().reset();
  }
  Home h;
};

TEST_F(PreRun, APlainReadOpensNoWebsocket) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  // The count is compared with its own value after the run rather than with zero, so a client left
  // over from an earlier test does not matter.
  int clientsBefore = factory().state()["clients"];
  ASSERT_EQ(runFrame(h, {"readcmd"}), 0) << h.err();
  EXPECT_EQ(h.out(), "version 5.3.0\n");
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /api/v1/version"});
  EXPECT_EQ(factory().state()["clients"], clientsBefore);
  // The shut-down saved the session cookie.
  EXPECT_NE(readAll(h.cfg() + "cookies/default_cookie_file.gb").find("vn-sid"), std::string::npos);
}

TEST_F(PreRun, AWaitingCommandOpensTheWebsocketAndWaits) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  factory().script(
      {{"method", "POST"}, {"path", "/api/v1/projects"}, {"times", 1}, {"body", {{"id", kAwaited}, {"slug", "demo"}}}});
  int st = runFrame(h, {"waitcmd"}, "", [](pid_t pid) {
    // Waits for the subscription first, since an event emitted earlier would have no listener.
    // Nothing here waits for the POST, so the event may arrive before the request has been
    // answered and the command still has to finish.
    if (!factory().waitUntil([] { return registered("event:project-add"); })) {
      ::kill(pid, SIGKILL);
      // The child has just been killed, because it would otherwise wait for an event that is never
      // sent and block runFrame.
      ADD_FAILURE() << "no registration of event:project-add";
      return;
    }
    factory().emit("event:project-add",
                   {{"type", "event:project-add"}, {"data", {{"id", kAwaited}, {"slug", "demo"}}}});
  });
  ASSERT_EQ(st, 0) << h.err();
  EXPECT_EQ(stepLine(h.out()), "Creating the project...[OK]\n");
  // The order matters: the configuration read and the connection's own two subscriptions come
  // first, then the one from preRunE, and the creation is sent only when all of them are in place.
  EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /api/v1/config", "POST /api/v1/events/register",
                                                      "POST /api/v1/events/register", "POST /api/v1/events/register",
                                                      "POST /api/v1/projects"}));
  auto regs = requestsTo(factory().log(), "/events/register");
  EXPECT_EQ(regs[0]["json"]["name"], "event:error");
  EXPECT_EQ(regs[1]["json"]["name"], "event:session-expired");
  EXPECT_EQ(regs[2]["json"]["name"], "event:project-add");
}

TEST_F(PreRun, NonBlockingOpensNoWebsocketAndDoesNotWait) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  // No event is emitted in this test, so a command that waited after all would not end by itself
  // with status 0.
  factory().script({{"method", "POST"}, {"path", "/api/v1/projects"}, {"times", 1}, {"body", {{"id", kAwaited}}}});
  ASSERT_EQ(runFrame(h, {"--nonblocking", "waitcmd"}), 0) << h.err();
  EXPECT_EQ(stepLine(h.out()), "Creating the project...[OK]\n");
  // The missing configuration read and event registrations show that the websocket set-up was
  // skipped altogether, not just the wait.
  EXPECT_EQ(requestLines(), std::vector<std::string>{"POST /api/v1/projects"});
}

TEST_F(PreRun, InterruptDuringAWaitEndsWithFourAndSavesTheCookieFile) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  factory().script({{"method", "POST"}, {"path", "/api/v1/projects"}, {"times", 1}, {"body", {{"id", kAwaited}}}});
  // The debug level is needed for the shut-down messages looked for below in the error output.
  int st = runFrame(h, {"-L", "debug", "waitcmd"}, "", [](pid_t pid) {
    // A logged request has reached the factory, but the child may not have read the answer yet;
    // the pause below gives it time to enter the wait.
    if (!factory().waitUntil([] { return !requestsTo(factory().log(), "/projects").empty(); })) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the request never came";
      return;
    }
    std::this_thread::sleep_for(300ms);  // in the wait by now
    ::kill(pid, SIGINT);
  });
  // The frame must catch the signal and choose this status itself; a child simply killed by SIGINT
  // would give 130.
  EXPECT_EQ(st, 4) << h.err();
  EXPECT_EQ(stepLine(h.out()), "Creating the project...");  // the wait never ended
  std::string err = h.err();
  EXPECT_NE(err.find("Send signal interrupt (from main)"), std::string::npos) << err;
  EXPECT_NE(err.find("Closing WebSocket connection..."), std::string::npos) << err;
  EXPECT_NE(err.find("End vn-cli with signal 4"), std::string::npos) << err;
  // The session cookie has to be written on this path too, not only when a command ends normally.
  std::string cookies = readAll(h.cfg() + "cookies/default_cookie_file.gb");
  EXPECT_NE(cookies.find("vn-sid"), std::string::npos) << cookies;
  // Polled rather than read once, because the factory may notice the closed socket a little after
  // the child has ended.
  EXPECT_TRUE(factory().waitUntil([] { return factory().state()["clients"] == 0; }));
}

TEST_F(PreRun, MissingConnectionOnAFreshSetUp) {
  // No record file exists yet. localcmd fails on "default" as well although it opens no factory
  // connection, because the local-builder address and build root can come from the factory's
  // record.
  for (const char* cmd : {"readcmd", "localcmd"}) {
    EXPECT_EQ(runFrame(h, {cmd}), 1) << cmd;
    EXPECT_EQ(h.err(),
              "Error: no connection has been found with the identifier \"default\", please provide an existing one\n")
        << cmd;
  }
  // Commands that never connect do not look at the record: no token asked, nothing sent.
  h.factories(json::array({rec("default", factory().url(), "")}));
  // The record has an address but an empty token, which would bring up the token question if one
  // of these commands tried to connect.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"}, {"completion", "bash"}, {"connections", "list"}}) {
    EXPECT_EQ(runFrame(h, args), 0) << args[0] << h.err();
    EXPECT_EQ(h.err(), "") << args[0];
    EXPECT_EQ(h.out().find("No valid connection parameters"), std::string::npos) << args[0];
  }
  EXPECT_EQ(factory().log().size(), 0u);
}

TEST_F(PreRun, ConfigurationAndLogLevelErrors) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  h.write("vn-cli-config.json", "{not json");
  // The bad configuration ends the run before any connection, as does the unknown level further
  // down, which is why the log holds a single request at the end.
  EXPECT_EQ(runFrame(h, {"readcmd"}), 1);
  EXPECT_EQ(h.err(), "Error: [Configuration file] While parsing config: " + h.cfg() +
                         "vn-cli-config.json is not a valid JSON object\n");
  h.write("vn-cli-config.json", "{}");
  EXPECT_EQ(runFrame(h, {"-L", "verbose", "readcmd"}), 1);
  EXPECT_EQ(h.err(), "Error: invalid log level : \"verbose\"\n\n");
  // Level names are accepted in capitals as well.
  EXPECT_EQ(runFrame(h, {"-L", "WARN", "readcmd"}), 0) << h.err();
  EXPECT_EQ(factory().log().size(), 1u);  // only the last run reached the factory
}

TEST_F(PreRun, TokenPromptSavesTheRecordAndDeletesTheCookieFile) {
  // Address and token are both empty, so the run asks two questions and takes one input line for
  // each.
  h.factories(json::array({rec("default", "", "")}));
  // Content that cannot be parsed must not stop the run. The file has to be replaced, and the
  // check for "vn-sid" below shows that it holds the new session.
  h.write("cookies/default_cookie_file.gb", "stale, not even JSON");
  // The spaces around the token are deliberate: the saved record must hold it without them.
  ASSERT_EQ(runFrame(h, {"-A", "default", "readcmd"}, factory().url() + "\n  vn-test-token  \n"), 0) << h.err();
  std::string out = h.out();
  // Input from a file is not echoed, so the answers do not appear after the "> " marks and the
  // command's own output follows the last mark directly.
  EXPECT_EQ(out,
            "No valid connection parameters saved with the alias \"default\"\n"
            "Please enter the velnora factory URL you want to interact with, then press enter (default: "
            "'https://factory.velnora.io'):\n"
            "> \n\nPlease visit " +
                factory().url() +
                "/#/pages/my-settings with your favorite browser to create your access token!\n"
                "You can create your token in the 'Access Tokens' section. Please, paste your token here and press "
                "enter:\n> version 5.3.0\n");
  auto saved = json::parse(readAll(h.cfg() + "access_token.json"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["serverurl"], factory().url());
  EXPECT_EQ(saved[0]["token"], "vn-test-token");
  EXPECT_NE(readAll(h.cfg() + "cookies/default_cookie_file.gb").find("vn-sid"), std::string::npos);

  // An empty address keeps the saved one; the end of the input at the token is the error.
  h.factories(json::array({rec("default", factory().url(), "")}));
  // The single newline answers the address question, which leaves nothing to read for the token.
  EXPECT_EQ(runFrame(h, {"readcmd"}, "\n"), 1);
  EXPECT_NE(h.out().find("Please visit " + factory().url() + "/#/pages/my-settings"), std::string::npos) << h.out();
  EXPECT_EQ(h.err(), "Error: no answer given: the standard input has ended\n");
  // An empty address and no saved one: the default endpoint (a setting); an empty token line fails.
  h.factories(json::array({rec("default", "", "")}));
  h.write("vn-cli-config.json", R"({"default-factory-url": "https://public.example"})");
  // Two newlines answer both questions with empty lines. An empty token line gives a different
  // error from an input that has ended, as in the run before.
  EXPECT_EQ(runFrame(h, {"readcmd"}, "\n\n"), 1);
  EXPECT_NE(h.out().find("(default: 'https://public.example'):"), std::string::npos) << h.out();
  EXPECT_NE(h.out().find("Please visit https://public.example/#/pages/my-settings"), std::string::npos) << h.out();
  EXPECT_EQ(h.err(), "Error: unexpected newline\n");
  EXPECT_EQ(json::parse(readAll(h.cfg() + "access_token.json"))[0]["token"], "");  // nothing saved
  // Raw output: the questions are not shown but still read.
  h.write("vn-cli-config.json", "{}");
  // The record still has no address and no token, since the failed run saved nothing, so both
  // answers are needed again.
  ASSERT_EQ(runFrame(h, {"--rawoutput", "readcmd"}, factory().url() + "\nvn-test-token\n"), 0) << h.err();
  EXPECT_EQ(h.out(), "version 5.3.0\n");
}

TEST_F(PreRun, CompletionNeverAsks) {
  // With an empty token an ordinary command would start asking, and a shell that is completing a
  // word cannot answer.
  h.factories(json::array({rec("default", factory().url(), "")}));
  // The library's completion request on a command whose arguments need the factory.
  runFrame(h, {"__complete", "compcmd", ""});
  EXPECT_EQ(h.out().find("No valid connection parameters"), std::string::npos) << h.out();
  EXPECT_NE(h.err().find("the interactive way of requesting connection parameters is not available in completion"),
            std::string::npos)
      << h.err();
  EXPECT_EQ(factory().log().size(), 0u);
}

TEST_F(PreRun, ACompletionThatNeedsNoBackEndStartsNoThread) {
  h.factories(json::array({rec("default", factory().url(), "vn-test-token")}));
  ASSERT_EQ(runFrame(h, {"__complete", "threadscmd", ""}), 0) << h.err();
  // The first line of the output is the candidate, here the thread count; what the completion
  // library prints after it is cut off.
  EXPECT_EQ(h.out().substr(0, h.out().find('\n')), "1") << h.out();
  // One that asks the factory also runs the signal monitor (and connects: libcurl is loaded).
  ASSERT_EQ(runFrame(h, {"__complete", "threadsfactorycmd", ""}), 0) << h.err();
  EXPECT_EQ(h.out().substr(0, h.out().find('\n')), "2") << h.out();
}

TEST_F(PreRun, LocalBuilderAddressRules) {
  // Host and port without a scheme, the form in which a local record gives its address.
  std::string agentAddr = "127.0.0.1:" + std::to_string(agent().port());
  {
    // The local record's address, used as given; only the agent is opened.
    h.factories(json::array({rec("default", "https://unused.invalid", "t", {{"localbuilder_root_dir", "/rb"}})}));
    h.locals(json::array({rec("local_builder", agentAddr, kAgentToken)}));
    // The factory record points to a host under .invalid, a domain reserved never to resolve, so
    // the run can succeed only if the factory is left alone.
    ASSERT_EQ(runFrame(h, {"localcmd"}), 0) << h.err();
    EXPECT_EQ(h.out(), "Version: 2.1, Full version: 2.1.4-7\nroot '/rb' factory closed\n");
    // The agent was reset in SetUp, so the last handshake listed belongs to this run.
    auto hs = agent().state()["handshakes"];
    ASSERT_FALSE(hs.empty());
    EXPECT_EQ(hs.back()["authorization"], std::string("Bearer ") + kAgentToken);
    for (const auto& e : agent().log()) EXPECT_EQ(e["headers"]["authorization"], kAgentKey);
  }
  {
    // The factory record's localbuilder_url replaces it.
    h.factories(json::array({rec("default", "https://unused.invalid", "t", {{"localbuilder_url", agent().url()}})}));
    // This address is not the agent's, so the version printed below can only have come through the
    // localbuilder_url of the factory record.
    h.locals(json::array({rec("local_builder", "10.255.255.1", kAgentToken)}));
    ASSERT_EQ(runFrame(h, {"localcmd"}), 0) << h.err();
    EXPECT_EQ(h.out(), "Version: 2.1, Full version: 2.1.4-7\nroot '' factory closed\n");
  }
  {
    // No port: ":8080" is added.
    h.factories(json::array({rec("default", "https://unused.invalid", "t")}));
    h.locals(json::array({rec("local_builder", "127.0.0.1", kAgentToken)}));
    // The status is ignored because nothing has to listen on port 8080; only the address announced
    // in the debug output counts.
    runFrame(h, {"-L", "debug", "localcmd"});
    EXPECT_NE(h.err().find("Connection to localbuilder on: 127.0.0.1:8080"), std::string::npos) << h.err();
  }
  {
    // The factory record of the previous block is still in place and has no localbuilder_url, so
    // nothing fills in for the empty address.
    h.locals(json::array({rec("local_builder", "", kAgentToken)}));
    EXPECT_EQ(runFrame(h, {"localcmd"}), 1);
    EXPECT_EQ(h.err(), "Error: no local builder configuration found\n");
    // With no record at all the error names the missing identifier, unlike the record with an
    // empty address above.
    h.locals(json::array());
    EXPECT_EQ(runFrame(h, {"localcmd"}), 1);
    EXPECT_EQ(h.err(),
              "Error: no connection has been found with the identifier \"local_builder\", please provide an "
              "existing one\n");
  }
}

}  // namespace
