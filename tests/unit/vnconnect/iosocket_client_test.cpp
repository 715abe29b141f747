// IOSockClient: its cookie, its callbacks and its disconnection queue, alone and against the
// socket.io channel of the fakes (with the real 2 s reconnection).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../vnwss/test_support.h"
#include "vnconnect/iosocket_client.h"

namespace vn::vnconnect {
namespace {

using namespace std::chrono_literals;
using vn::wss::Channel;
using vn::wss::ConnectionStatus;
using vn::wss::test::json;
using vn::wss::test::LogFile;
using vn::wss::test::NodeDriver;
using vn::wss::test::waitUntil;

// The API client and HTTP client as the socket client sees them: each version request
// refreshes the session, as a real request may.
struct FakeAPI {
  // The counters and flags are atomic and the list has a lock because, in the live test, the
  // client reconnects and calls back while the test thread is waiting or reading.
  std::atomic<int> versionRequests{0};
  std::atomic<bool> versionFails{false};
  mutable std::mutex mu;
  std::vector<std::string> registered;
  std::atomic<bool> registerFails{false};

  // The callbacks capture this, so the fake must outlive the client built from it. The tests
  // declare the fake before the client, which makes it the later one to be destroyed.
  IOSockAPI api(vn::log::Logger* log) {
    IOSockAPI a;
    a.cookieKey = "vn-sid";
    a.getVersion = [this]() -> Result<std::string> {
      // A failing request returns before the counter moves, so it leaves the session as it was.
      if (versionFails) return fail("Get \"http://x/api/v1/version\": connection refused");
      ++versionRequests;
      return "Version: 1.0, Git Tag: v1";
    };
    // The id carries the number of successful version requests. A client that read the id before
    // asking for the version would return "sess-0" where the tests expect "sess-1".
    a.sessionID = [this] { return "sess-" + std::to_string(versionRequests.load()); };
    a.registerToEvent = [this](const std::string& name) {
      std::lock_guard lk(mu);
      // Recorded before the outcome is chosen, so refused registrations appear in the list too.
      registered.push_back(name);
      return registerFails ? Error("Registration failed with error refused") : Error();
    };
    a.logger = log;
    return a;
  }
  std::vector<std::string> registeredCopy() const {
    std::lock_guard lk(mu);
    return registered;
  }
};

TEST(IOSockClient, StartsIdleWithTheSettingsOfBothBackEnds) {
  LogFile log;
  FakeAPI fake;
  auto c = NewIoSocketClient("http://127.0.0.1:1", fake.api(&log.logger));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->URL, "http://127.0.0.1:1");
  // Creating the client opens no connection; that takes a separate ConnectWebSocket call.
  EXPECT_EQ(c->WebSocket.status(), ConnectionStatus::IDLE);
  EXPECT_FALSE(c->WebSocket.connected());
  EXPECT_EQ(c->WebSocket.reconnectAttempt(), 0);
  EXPECT_EQ(c->WebSocket.reconnectTriesNb(), -1);
  EXPECT_EQ(c->WebSocket.oldSID(), "");
  EXPECT_EQ(c->DisconnectionChan->capacity(), 1u);
}

TEST(IOSockClient, CookieIsTheSessionIdAfterTheVersionRequest) {
  LogFile log;
  FakeAPI fake;
  auto c = NewIoSocketClient("http://h", fake.api(&log.logger));
  auto v = c->GetCookie();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "sess-1");
  // One cookie costs exactly one version request, which is what makes the session numbers in the
  // live test predictable.
  EXPECT_EQ(fake.versionRequests.load(), 1);

  // With the version request failing, the error must come back unchanged instead of the session id
  // obtained earlier.
  fake.versionFails = true;
  auto e = c->GetCookie();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "Get \"http://x/api/v1/version\": connection refused");
}

TEST(IOSockClient, DisconnectionSignalNeverWaitsForAReader) {
  LogFile log;
  FakeAPI fake;
  auto c = NewIoSocketClient("http://h", fake.api(&log.logger));
  Channel none;
  auto t0 = std::chrono::steady_clock::now();
  // The queue holds one entry and nobody reads it. The first call fills it; the second and third
  // must drop their signal rather than block, so three log lines go with a single queued value.
  for (int i = 0; i < 3; ++i) c->WSOnDisconnect(none);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(c->DisconnectionChan->size(), 1u);
  EXPECT_EQ(c->DisconnectionChan->tryReceive(), std::optional<bool>(true));
  EXPECT_EQ(log.count("level=info msg=\"WS disconnection event\""), 3u);

  // The remaining callbacks are called by hand, without a connection, to fix the level and wording
  // each one logs.
  c->WSOnConnect(none);
  c->WSOnReconnect("old", none);
  c->WSOnError(none, Error("boom"));
  EXPECT_EQ(log.count("level=info msg=\"WS Connection event\""), 1u);
  EXPECT_EQ(log.count("level=debug msg=\"WS Reconnection event\""), 1u);
  EXPECT_EQ(log.count("level=error msg=\"WS Error event: boom\""), 1u);
}

TEST(IOSockClient, RegisterToEventLogsAndAsksTheServer) {
  LogFile log;
  FakeAPI fake;
  auto c = NewIoSocketClient("http://h", fake.api(&log.logger));
  EXPECT_FALSE(c->RegisterToEvent("event:project-add"));
  fake.registerFails = true;
  EXPECT_EQ(c->RegisterToEvent("event:error").message(), "Registration failed with error refused");
  // Both names reached the server callback in call order, the refused one included.
  EXPECT_EQ(fake.registeredCopy(), (std::vector<std::string>{"event:project-add", "event:error"}));
  EXPECT_EQ(log.count("msg=\"Register event added = event:project-add\""), 1u);
}

TEST(DebugPrettyPrint, ShortLongAndByLevel) {
  // The 500th character is the two-byte é, so a cut made by bytes would split it. The expected
  // text keeps 499 letters plus the whole é, and its marker "500/602" sets the characters kept
  // against the total bytes.
  std::string longText = std::string(499, 'a') + "é\"" + std::string(100, 'b');  // 602 bytes, 601 characters
  struct {
    vn::log::Level level;
    std::string value;
    std::string want;  // "" = nothing logged
  } cases[] = {
      {vn::log::Level::Debug, "short", "level=debug msg=\"p: short\""},
      {vn::log::Level::Debug, std::string(500, 'x'), "level=debug msg=\"p: " + std::string(500, 'x') + "\""},
      {vn::log::Level::Debug, longText, "p: \\\"" + std::string(499, 'a') + "é\\\" <TRUNCATED 500/602>...\""},
      {vn::log::Level::Trace, longText, "level=trace msg="},
      {vn::log::Level::Info, "short", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // A new log for each case, so that the text and line count below belong to that case alone.
    LogFile log;
    log.logger.setLevel(c.level);
    debugPrettyPrint(&log.logger, "p: ", c.value);
    std::string t = log.text();
    if (c.want.empty()) {
      EXPECT_EQ(t, "");
    } else {
      EXPECT_NE(t.find(c.want), std::string::npos) << t;
      // One newline means one entry: the value is not logged a second time at another level.
      EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1);
    }
  }
}

TEST(IOSockClientLive, ReconnectsWithTheNewSessionAndSubscribesAgain) {
  NodeDriver d({{"pingInterval", 300}, {"pingTimeout", 300}, {"requireAuth", "Bearer tok"}});
  LogFile log;
  FakeAPI fake;
  auto c = NewIoSocketClient(d.url(), fake.api(&log.logger));
  // Set before connecting, because the server demands this header in the handshake. It is set only
  // once, so its presence after each drop shows that the client keeps it.
  c->WebSocket.setAdditionalHeader("Authorization", "Bearer tok");
  ASSERT_FALSE(c->WebSocket.ConnectWebSocket(""));
  // A successful return from ConnectWebSocket is not taken as proof of being connected; the status
  // is awaited before events are registered.
  ASSERT_TRUE(waitUntil([&] { return c->WebSocket.status() == ConnectionStatus::CONNECTED; }, 5s));
  std::atomic<int> got{0};
  // Two separate steps: the first asks the server to send the event, the second attaches the local
  // handler.
  ASSERT_FALSE(c->RegisterToEvent("event:x"));
  ASSERT_FALSE(c->WebSocket.RecordEventCallBack("event:x", [&](const Channel&, const ojson&) { ++got; }));

  // Two drops while nothing reads the disconnection queue: each is followed by a
  // reconnection carrying the session of its moment.
  for (int drop = 1; drop <= 2; ++drop) {
    SCOPED_TRACE(drop);
    d.call({{"op", "drop"}});
    // The first connection counts as well, so the server must have seen 2 connections after the
    // first drop and 3 after the second. The timeout leaves ample room for the 2 s reconnection
    // delay.
    json st = d.call({{"op", "waitConnections"}, {"n", drop + 1}, {"timeoutMs", 8000}});
    ASSERT_TRUE(waitUntil([&] { return c->WebSocket.status() == ConnectionStatus::CONNECTED; }, 5s));
    const json& hs = st["handshakes"][drop];
    // Handshake 0 is the initial connection, made after version request 1. The first drop
    // therefore leads to handshake 1 with "sess-2", and the second to handshake 2 with "sess-3".
    EXPECT_EQ(hs["cookieHeaders"], json::array({"vn-sid=sess-" + std::to_string(drop + 1)}));
    EXPECT_EQ(hs["authorization"], "Bearer tok");
    d.call({{"op", "emit"}, {"name", "event:x"}, {"payload", drop}});
    // The count runs on across drops, 1 and then 2, so the handler attached before the first drop
    // must still work after each reconnection.
    ASSERT_TRUE(waitUntil([&] { return got.load() == drop; }, 5s));
  }
  // Both drops signalled, but the unread queue kept only one entry and did not hold up the second
  // reconnection.
  EXPECT_EQ(c->DisconnectionChan->size(), 1u);
  // One registration was made by the test and one by the client itself after each of the two
  // reconnections.
  EXPECT_EQ(fake.registeredCopy(), (std::vector<std::string>{"event:x", "event:x", "event:x"}));
  // Only the first connection reaches the connect callback; the later ones are reported as
  // reconnections.
  EXPECT_EQ(log.count("msg=\"WS Connection event\""), 1u);
  EXPECT_EQ(log.count("msg=\"WS disconnection event\""), 2u);
  EXPECT_EQ(log.count("msg=\"WS Reconnection event\""), 2u);
  EXPECT_FALSE(c->WebSocket.CloseWebSocket());
}

}  // namespace
}  // namespace vn::vnconnect
