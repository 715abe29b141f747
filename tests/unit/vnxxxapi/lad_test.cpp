// The local-builder agent client: its records on the wire, its requests against the fake
// agent (API key, session cookie, tickets), and its websocket through the connection builder.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "support.h"

namespace vn::ladapi {
namespace {

using nlohmann::json;
using vn::testing::ConfigDir;
using vn::testing::FakeServer;
using vn::testing::LogCapture;
using vn::testing::requestsTo;

constexpr char kKey[] = "QWXYZ";
constexpr char kToken[] = "lb-secret";

// Started on the first call and never deleted, so one agent process serves each test that calls
// this. Its request log, scripts and other state carry over between those tests unless reset()
// clears them.
FakeServer& agent() {
  static FakeServer* a = new FakeServer("agent.mjs", {"--api-key", kKey, "--token", kToken});
  return *a;
}

// Member order matters: members are destroyed in reverse, so conn and api go before log, whose
// logger the api was given, and before the directory handed to VNConnInit.
struct AgentClient {
  ConfigDir dir;
  LogCapture log;
  std::shared_ptr<VNLADAPI> api;
  std::shared_ptr<vnconnect::VNCLIExtConnection> conn;
  Error err;

  // A failed connection does not stop construction: the error is kept in err, so tests assert on
  // it before using api or conn. The token is always kToken; only the API key varies. ws is passed
  // on to VNConnInit and is true only where a test needs the websocket.
  AgentClient(const FakeServer& a, const std::string& key, bool ws, wss::EventHandler h = {}) {
    api = NewVNLADAPI(&log.logger, key);
    vnconnect::VNCLIConnection rec;
    rec.Alias = "local_builder";
    rec.ServerURL = a.url();
    rec.AccessToken = kToken;
    auto made = vnconnect::VNConnInit(rec, dir.path(), api, ws, {}, h);
    conn = made.conn;
    err = made.err;
  }
  // conn can be null when VNConnInit failed, hence the check.
  ~AgentClient() {
    if (conn) conn->VNConnClose();
  }
};

// Resetting before each test lets the bodies count requests from zero and index the log directly,
// as in log[2] or log[0].
class Agent : public ::testing::Test {
 protected:
  void SetUp() override { agent().reset(); }
};

// An empty word must leave no double or trailing space. With flags {"-v", ""}, path init and
// subcommand flags {"--sourcedir", "../src"}, the zorvik flags land before the subcommand and the
// others after it. Flag lists that were never set add nothing.
TEST(ZorvikCmdLine, SkipsEmptyWords) {
  VNLADZorvikCmdStruct c;
  c.ZorvikFlags = std::vector<std::string>{"-v", ""};
  c.SubcmdFlags = std::vector<std::string>{"--sourcedir", "../src"};
  EXPECT_EQ(getZorvikCmdLine(kZorvikInitPath, c), "zorvik -v init --sourcedir ../src");
  EXPECT_EQ(getZorvikCmdLine(kZorvikTestQEMUPath, VNLADZorvikCmdStruct{}), "zorvik testqemu");
  VNLADZorvikCmdStruct d;
  d.SubcmdFlags = std::vector<std::string>{"", "--help", ""};
  EXPECT_EQ(getZorvikCmdLine(kZorvikVNBuildPath, d), "zorvik vnbuild --help");
}

// Whole texts are compared, so key order is checked as well as names and values.
TEST(Records, OnTheWire) {
  VNLADExecCmdStruct e;
  e.WinSizeRows = 40;
  e.WinSizeCol = 120;
  e.WorkingDir = "/w";
  e.CmdLine = "ls -l";
  EXPECT_EQ(vnapiv1::toJsonText(e),
            R"({"win_size_rows":40,"win_size_columns":120,"working_directory":"/w","command_line":"ls -l"})");
  // Flag lists that were never set are written as null, not as [] and not left out, while numbers
  // and strings go out as 0 and "".
  EXPECT_EQ(vnapiv1::toJsonText(VNLADZorvikCmdStruct{}),
            R"({"win_size_rows":0,"win_size_columns":0,"working_directory":"","zorvik_flags":null,)"
            R"("subcommand_flags":null})");
  VNLADWinResize r;
  r.WinSizeRows = 3;
  r.ID = "t";
  EXPECT_EQ(vnapiv1::toJsonText(r), R"({"win_size_rows":3,"win_size_columns":0,"id":"t"})");

  VNLocalBuilderEvent ev;
  ASSERT_FALSE(vnapiv1::fromJsonText(R"({"id":"t1","std_line":"a\r\n","status":3,"type":"process_ended"})", ev));
  EXPECT_EQ(ev.ID, "t1");
  EXPECT_EQ(ev.Line, "a\r\n");
  EXPECT_EQ(ev.Status, 3);
  EXPECT_EQ(ev.Type, "process_ended");
}

TEST_F(Agent, EveryRequestCarriesTheKeyWhole) {
  AgentClient cli(agent(), kKey, false);
  ASSERT_FALSE(cli.err) << cli.err.message();
  auto v = cli.api->GetVersion();
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, "Version: 2.1, Full version: 2.1.4-7");
  ASSERT_TRUE(cli.api->GetVersion().has_value());  // not cached: one request each time
  ASSERT_FALSE(cli.api->RegisterToEvent("stdout"));
  ASSERT_FALSE(cli.api->UnregisterFromEvent("stdout"));
  auto log = agent().log();
  // Two version requests, one subscribe and one unsubscribe make the 4 entries; connecting without
  // the websocket adds none. The indexes below rely on that order.
  ASSERT_EQ(log.size(), 4u);
  for (const auto& e : log) EXPECT_EQ(e["headers"]["authorization"], kKey);
  EXPECT_EQ(log[2]["path"], "/api/v1/event/subscribe");
  EXPECT_EQ(log[2]["body"], R"({"event":"stdout"})");
  EXPECT_EQ(log[3]["path"], "/api/v1/event/unsubscribe");
  EXPECT_TRUE(log[1]["cookies"].contains("vn_lad_id"));  // the session cookie once handed out

  // The agent's HTTP lines go straight to the log destination.
  EXPECT_TRUE(cli.log.has("\nDEBUG: [VNLAD] HTTP REQ GET " + agent().url() + "/api/v1/version\n"));

  // A client with another key on the same agent. The refusal comes back as the error of the
  // returned value, worded from the HTTP status.
  AgentClient wrong(agent(), "AAAAA", false);
  auto refused = wrong.api->GetVersion();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "401 Unauthorized");
}

TEST(AgentWithoutKey, NoAuthorizationHeaderAtAll) {
  // The shared agent is started with a key, so this test runs its own. It is declared before cli
  // and therefore outlives the client's closing.
  FakeServer open("agent.mjs", {"--no-api-key", "--token", kToken});
  AgentClient cli(open, "", false);
  ASSERT_FALSE(cli.err) << cli.err.message();
  ASSERT_TRUE(cli.api->GetVersion().has_value());
  auto log = open.log();
  // Without this check the loop below would pass on an empty log.
  ASSERT_FALSE(log.empty());
  for (const auto& e : log) EXPECT_FALSE(e["headers"].contains("authorization")) << e["path"];
}

TEST_F(Agent, TicketsAndArgumentChecks) {
  AgentClient cli(agent(), kKey, false);
  // The script serves one request only, so the later ExecPost needs a script of its own. The id in
  // the reply is what must end up in the ticket.
  agent().script({{"method", "POST"}, {"path", "/api/v1/exec"}, {"times", 1}, {"body", {{"id", "t-42"}}}});
  VNLADExecCmdStruct cmd;
  cmd.WorkingDir = "";
  cmd.CmdLine = "ls /tmp";
  VNLADRunnerTicket t;
  ASSERT_FALSE(cli.api->ExecPost(&cmd, &t));
  EXPECT_EQ(t.ID, "t-42");
  EXPECT_TRUE(cli.log.has("[zorvik] working dir : "));
  EXPECT_TRUE(cli.log.has("[zorvik] command line: ls /tmp"));
  auto exec = requestsTo(agent().log(), "/exec");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0]["method"], "POST");
  // An empty working directory is still sent as a key with "", not dropped.
  EXPECT_EQ(exec[0]["json"]["working_directory"], "");

  // A 404 from the agent: the client's error, the ticket stays empty.
  agent().script({{"method", "POST"},
                  {"path", "/api/v1/exec"},
                  {"times", 1},
                  {"status", 404},
                  {"body", {{"error", "invalid endpoint"}}}});
  VNLADRunnerTicket empty;
  Error e = cli.api->ExecPost(&cmd, &empty);
  EXPECT_EQ(e.message(), "invalid endpoint or API call");
  EXPECT_EQ(e.httpStatus(), 404);
  EXPECT_EQ(empty.ID, "");

  agent().script({{"method", "POST"}, {"path", "/api/v1/zorvik/init"}, {"times", 1}, {"body", {{"id", "z1"}}}});
  VNLADZorvikCmdStruct z;
  z.ZorvikFlags = std::vector<std::string>{"-v"};
  ASSERT_FALSE(cli.api->ZorvikInitPost(&z, nullptr));  // the reply goes into a dropped ticket
  auto zi = requestsTo(agent().log(), "/zorvik/init");
  ASSERT_EQ(zi.size(), 1u);
  EXPECT_EQ(zi[0]["body"], R"({"win_size_rows":0,"win_size_columns":0,"working_directory":"",)"
                           R"("zorvik_flags":["-v"],"subcommand_flags":null})");
  EXPECT_TRUE(cli.log.has("[zorvik] command line: zorvik -v init"));

  // The remaining zorvik methods share one signature, so a table of member pointers runs them
  // through the same check. The reply "x" is scripted for the expected path alone, which ties each
  // method to its path.
  struct PathCase {
    Error (VNLADAPI::*op)(const VNLADZorvikCmdStruct*, VNLADRunnerTicket*);
    std::string path;
  } paths[] = {{&VNLADAPI::ZorvikVNBuildPost, "/api/v1/zorvik/vnbuild"},
               {&VNLADAPI::ZorvikServicePost, "/api/v1/zorvik/service"},
               {&VNLADAPI::ZorvikMetadataPost, "/api/v1/zorvik/metadata"},
               {&VNLADAPI::ZorvikCleanMockPost, "/api/v1/zorvik/cleanmock"},
               {&VNLADAPI::ZorvikTestQEMUPost, "/api/v1/zorvik/testqemu"}};
  for (const auto& p : paths) {
    agent().script({{"method", "POST"}, {"path", p.path}, {"times", 1}, {"body", {{"id", "x"}}}});
    VNLADRunnerTicket tk;
    // shared_ptr has no ->* operator, so the pointer is dereferenced first.
    ASSERT_FALSE(((*cli.api).*p.op)(&z, &tk)) << p.path;
    EXPECT_EQ(tk.ID, "x") << p.path;
  }

  agent().script({{"method", "PUT"}, {"path", "/api/v1/terminal/size"}, {"times", 1}, {"body", {}}});
  agent().script({{"method", "POST"}, {"path", "/api/v1/terminal/signal"}, {"times", 1}, {"body", {}}});
  VNLADWinResize size;
  size.WinSizeRows = 50;
  size.WinSizeCol = 200;
  size.ID = "t-42";
  ASSERT_FALSE(cli.api->TerminalSizePut(&size));
  VNLADSignalSend sig{"t-42", "terminated"};
  ASSERT_FALSE(cli.api->TerminalSendSignalPost(&sig));
  auto ts = requestsTo(agent().log(), "/terminal/size");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0]["method"], "PUT");
  EXPECT_EQ(ts[0]["body"], R"({"win_size_rows":50,"win_size_columns":200,"id":"t-42"})");
  EXPECT_EQ(requestsTo(agent().log(), "/terminal/signal")[0]["body"], R"({"id":"t-42","signal":"terminated"})");

  // Null arguments must be rejected before anything is sent: the log has the same length after the
  // four calls.
  size_t before = agent().log().size();
  EXPECT_EQ(cli.api->ExecPost(nullptr, &t).message(), "the VNLADExecCmdStruct pointer needs to be different than nil");
  EXPECT_EQ(cli.api->ZorvikServicePost(nullptr, &t).message(),
            "the VNLADZorvikCmdStruct pointer needs to be different than nil");
  EXPECT_EQ(cli.api->TerminalSizePut(nullptr).message(), "the VNLADWinResize pointer needs to be different than nil");
  EXPECT_EQ(cli.api->TerminalSendSignalPost(nullptr).message(),
            "the VNLADSignalSend pointer needs to be different than nil");
  EXPECT_EQ(agent().log().size(), before);
}

TEST_F(Agent, WebsocketWithBearerTokenAndSessionCookie) {
  // Declared before cli because the event callback captures them by reference: cli closes the
  // connection in its destructor while they still exist.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<VNLocalBuilderEvent> got;
  AgentClient cli(agent(), kKey, true);
  ASSERT_FALSE(cli.err) << cli.err.message();
  // The socket.io connection is confirmed by the server after the dial.
  auto& ws = cli.conn->WSocket->WebSocket;
  ASSERT_TRUE(agent().waitUntil([&] { return ws.connected(); }));

  // The session came from a version request made just before the handshake.
  auto log = agent().log();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/v1/version");
  auto st = agent().state();
  ASSERT_EQ(st["handshakes"].size(), 1u);
  EXPECT_EQ(st["handshakes"][0]["authorization"], std::string("Bearer ") + kToken);
  // The handshake must carry the same session the HTTP client holds, so the agent sees both as one
  // session.
  EXPECT_EQ(st["handshakes"][0]["cookies"]["vn_lad_id"], cli.api->HTTPCli->SessionID());

  // Subscribed through the socket client, then handled locally: only "stdout" arrives.
  ASSERT_FALSE(cli.conn->WSocket->RegisterToEvent(kLadEvtStdout));
  ASSERT_FALSE(
      cli.conn->WSocket->WebSocket.RecordEventCallBack(kLadEvtStdout, [&](const wss::Channel&, const ojson& arg) {
        VNLocalBuilderEvent ev;
        (void)vnapiv1::fromJson(arg, ev);
        std::lock_guard lk(mu);
        got.push_back(ev);
        cv.notify_all();
      }));
  // The agent reports how many clients it delivered to: 0 for stderr, which was never subscribed,
  // and 1 for stdout. Both are emitted only once the callback is in place.
  EXPECT_EQ(agent().emit("stderr", {{"id", "t"}, {"std_line", "no"}, {"type", "stderr"}})["delivered"], 0);
  EXPECT_EQ(agent().emit("stdout", {{"id", "t"}, {"std_line", "hello\n"}, {"type", "stdout"}})["delivered"], 1);
  // wait_for releases mu while it waits, so the callback can store its event. The predicate also
  // covers an event that arrived before the lock was taken. lk is destroyed before cli, so mu is
  // free again when the connection closes.
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].Line, "hello\n");
}

TEST_F(Agent, WrongTokenRefusesTheWebsocket) {
  // Built by hand because AgentClient always connects with kToken.
  ConfigDir dir;
  LogCapture log;
  auto api = NewVNLADAPI(&log.logger, kKey);
  vnconnect::VNCLIConnection rec;
  rec.Alias = "local_builder";
  rec.ServerURL = agent().url();
  rec.AccessToken = "not-the-token";
  auto made = vnconnect::VNConnInit(rec, dir.path(), api, true, {}, {});
  // A refused token still yields a connection object; the refusal shows up later, so the checks
  // below poll for it.
  ASSERT_TRUE(made.conn);
  EXPECT_TRUE(agent().waitUntil([&] {
    auto hs = agent().state()["handshakes"];
    // back() on an empty array is undefined, so emptiness is tested first while no handshake has
    // been recorded yet.
    return !hs.empty() && hs.back()["accepted"] == false;
  }));
  // The client logs the failure on its own schedule, possibly after the agent has recorded the
  // refusal, so it gets a separate wait.
  EXPECT_TRUE(agent().waitUntil([&] { return log.has("WS Error event"); })) << log.text();
  EXPECT_FALSE(made.conn->WSocket->WebSocket.connected());
  EXPECT_EQ(agent().state()["handshakes"].back()["authorization"], "Bearer not-the-token");
  // No AgentClient closes this one. The checks after the connection is known to exist are EXPECT,
  // which do not return early, so a failed one still reaches this call.
  made.conn->VNConnClose();
}

}  // namespace
}  // namespace vn::ladapi
