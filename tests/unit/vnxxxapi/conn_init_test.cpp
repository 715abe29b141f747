// The connection builder with the real factory client, against the fake factory: address
// rules, what is sent when, the websocket with its registrations, failures, closing.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"

namespace vn::vnconnect {
namespace {

using nlohmann::json;
using vn::testing::ConfigDir;
using vn::testing::FakeServer;
using vn::testing::LogCapture;
using vn::testing::requestsTo;

FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

// Events handed to the connection's handler, for the test to wait on.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, ojson>> events;
  wss::EventHandler handler(const std::string& name) {
    return [this, name](const wss::Channel&, const ojson& arg) {
      std::lock_guard lk(mu);
      events.emplace_back(name, arg);
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

VNCLIConnection record(const std::string& url, const std::string& token = "vn-test-token") {
  VNCLIConnection r;
  r.Alias = "default";
  r.ServerURL = url;
  r.AccessToken = token;
  return r;
}

class ConnInit : public ::testing::Test {
 protected:
  void SetUp() override { factory().reset(); }
  ConfigDir dir;
  LogCapture log;
};

TEST(ServerURL, SchemeRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"8080", "http://localhost:8080"},
      {"localhost:9000", "http://localhost:9000"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"127.8.9.10", "http://127.8.9.10"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"LocalHost", "http://LocalHost"},
      // A remote host without a scheme is reached over TLS: the token never goes out in clear.
      {"host:8443", "https://host:8443"},
      {"factory.example.com", "https://factory.example.com"},
      {"10.0.0.2:8080", "https://10.0.0.2:8080"},
      {"http://host:8443", "http://host:8443"},
      {"https://host", "https://host"},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseServerURL(c.in), c.out) << c.in;
  EXPECT_EQ(cookieFilePath("/d/", "default"), "/d/cookies/default_cookie_file.gb");
}

TEST_F(ConnInit, WithoutWebsocketNothingIsSentUntilTheFirstCall) {
  auto api = bckapi::NewVNBCKAPI(&log.logger, "default");
  auto made = VNConnInit(record(factory().url()), dir.path(), api, false, {"event:error"}, {});
  ASSERT_FALSE(made.err) << made.err.message();
  ASSERT_TRUE(made.conn);
  EXPECT_EQ(made.conn->API, api);
  EXPECT_EQ(api->GetHTTPClient(), api->HTTPCli);
  ASSERT_TRUE(made.conn->WSocket);
  EXPECT_EQ(made.conn->WSocket->WebSocket.status(), wss::ConnectionStatus::IDLE);
  EXPECT_EQ(factory().log().size(), 0u);

  vnapiv1::VNAPIConfig conf;
  ASSERT_FALSE(api->VNConfigGet(conf));
  auto l = factory().log();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["path"], "/api/v1/config");
  EXPECT_EQ(l[0]["headers"]["authorization"], "Bearer vn-test-token");

  // The factory's HTTP lines reach the program log at debug level only.
  EXPECT_TRUE(log.has("level=debug msg=\"DEBUG: [VNSERVER] HTTP REQ GET " + factory().url() + "/api/v1/config"));
  EXPECT_TRUE(log.has("Connect HTTP client on " + factory().url()));

  // Closing saves the session cookie into the alias's cookie file, 0600; twice is harmless.
  made.conn->VNConnClose();
  made.conn->VNConnClose();
  std::string cookies = vn::testing::readText(dir.path() + "cookies/default_cookie_file.gb");
  EXPECT_NE(cookies.find("\"vn-sid\""), std::string::npos) << cookies;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "cookies/default_cookie_file.gb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run sends the saved session cookie from its first request.
  factory().reset();
  auto api2 = bckapi::NewVNBCKAPI(&log.logger, "default");
  auto again = VNConnInit(record(factory().url()), dir.path(), api2, false, {}, {});
  ASSERT_FALSE(again.err);
  ASSERT_FALSE(api2->VNConfigGet(conf));
  EXPECT_TRUE(factory().log()[0]["cookies"].contains("vn-sid"));
}

TEST_F(ConnInit, WebsocketAuthenticatesConnectsAndRegistersInOrder) {
  auto api = bckapi::NewVNBCKAPI(&log.logger, "default");
  Received got;
  auto made = VNConnInit(record(factory().url()), dir.path(), api, true, {"event:error", "event:session-expired"},
                         got.handler("h"));
  ASSERT_FALSE(made.err) << made.err.message();
  ASSERT_TRUE(made.conn && made.conn->WSocket);
  EXPECT_TRUE(made.conn->WSocket->WebSocket.connected());
  EXPECT_EQ(made.conn->WSocket->WebSocket.url(), factory().url());

  auto l = factory().log();
  std::vector<std::string> seen;
  for (const auto& e : l) seen.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /api/v1/config", "POST /api/v1/events/register",
                                            "POST /api/v1/events/register"}));
  EXPECT_EQ(l[1]["json"]["name"], "event:error");
  EXPECT_EQ(l[2]["json"]["name"], "event:session-expired");
  // Registered for the session of the HTTP client, which the handshake's cookie carries too.
  auto st = factory().state();
  EXPECT_EQ(st["clients"], 1);
  ASSERT_EQ(st["registrations"].size(), 2u);
  EXPECT_EQ(st["registrations"][0]["sid"], api->HTTPCli->SessionID());

  // Only the recorded names reach the handler.
  factory().emit("event:project-add", {{"type", "event:project-add"}});
  factory().emit("event:error", {{"type", "event:error"}, {"data", {{"object_type", "session"}}}});
  ASSERT_TRUE(got.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lk(got.mu);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].second["type"], "event:error");
  }

  // Closing from two threads at once: one close, the socket goes away.
  std::thread t([&] { made.conn->VNConnClose(); });
  made.conn->VNConnClose();
  t.join();
  EXPECT_TRUE(factory().waitUntil([] { return factory().state()["clients"] == 0; }));
  EXPECT_FALSE(made.conn->WSocket->WebSocket.connected());
}

TEST_F(ConnInit, RefusedRegistrationStopsAtThatName) {
  factory().script(
      {{"method", "POST"}, {"path", "/api/v1/events/register"}, {"times", 1}, {"body", {{"status", "KO"}}}});
  auto api = bckapi::NewVNBCKAPI(&log.logger, "default");
  auto made = VNConnInit(record(factory().url()), dir.path(), api, true, {"event:error", "event:session-expired"},
                         [](const wss::Channel&, const ojson&) {});
  EXPECT_EQ(made.err.message(), "Registration failed with error map[status:KO]");
  ASSERT_TRUE(made.conn);  // returned, so that it is closed
  EXPECT_EQ(requestsTo(factory().log(), "/events/register").size(), 1u);
  made.conn->VNConnClose();
}

TEST_F(ConnInit, FailuresBeforeAnyConnection) {
  {
    // A cookie file that cannot be decoded fails every command of that back end.
    vn::testing::writeText(dir.path() + "cookies/default_cookie_file.gb", "not json");
    auto made =
        VNConnInit(record(factory().url()), dir.path(), bckapi::NewVNBCKAPI(&log.logger, "default"), false, {}, {});
    EXPECT_FALSE(made.conn);
    EXPECT_NE(made.err.message().find(dir.path() + "cookies/default_cookie_file.gb"), std::string::npos)
        << made.err.message();
    ASSERT_FALSE(VNDelCookieFile(dir.path(), "default"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "cookies/default_cookie_file.gb"));
    EXPECT_FALSE(VNDelCookieFile(dir.path(), "default"));  // nothing to remove: no error
  }
  {
    // Unreachable: fine without websocket, the authentication fails with it.
    auto none = VNConnInit(record("http://127.0.0.1:1"), dir.path(), bckapi::NewVNBCKAPI(&log.logger, "default"), false,
                           {}, {});
    EXPECT_FALSE(none.err);
    auto ws = VNConnInit(record("http://127.0.0.1:1"), dir.path(), bckapi::NewVNBCKAPI(&log.logger, "default"), true,
                         {"event:error"}, {});
    EXPECT_FALSE(ws.conn);
    EXPECT_NE(ws.err.message().find("127.0.0.1:1/api/v1/config"), std::string::npos) << ws.err.message();
  }
  {
    auto bad =
        VNConnInit(record("http://[::1"), dir.path(), bckapi::NewVNBCKAPI(&log.logger, "default"), false, {}, {});
    EXPECT_FALSE(bad.conn);
    EXPECT_EQ(bad.err.message().rfind("Cannot connect to http://[::1 (", 0), 0u) << bad.err.message();
  }
  {
    // A wrong token: the websocket is never tried after the refused authentication.
    auto made = VNConnInit(record(factory().url(), "bad"), dir.path(), bckapi::NewVNBCKAPI(&log.logger, "default"),
                           true, {"event:error"}, {});
    EXPECT_FALSE(made.conn);
    EXPECT_EQ(made.err.message(), "the access token of \"default\" connection is expired, please generate a new one");
  }
}

}  // namespace
}  // namespace vn::vnconnect
