// The HTTP client against the fake factory (tests/fakes/factory.mjs run as a child process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_factory.h"
#include "vnhttp/client.h"

namespace vn::vnhttp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Runs a real HTTPClient over loopback against a fake factory in a child process and checks both
// ends: the reply or Error the caller gets, and the requests the fake logged. One fake serves the
// whole suite, so SetUp resets it and gives the test an empty directory before the body runs. A
// test typically scripts a reply, builds a client from factoryConf(), calls _Request and then
// reads the fake's log in order of arrival. An Error converts to true on failure, so ASSERT_FALSE
// around a call means it must succeed.
constexpr const char* kToken = "vn-test-token";

struct Lines {
  // Shared by the writer and all(), so a line logged from another thread cannot race with a test
  // reading the text.
  std::mutex mu;
  std::vector<std::string> v;
  LogWriter writer() {
    // The lambda keeps a pointer to this object, so the object must outlive a client that holds
    // the writer. The level number is dropped because the tests find the level as a word in the
    // line itself.
    return [this](int, std::string_view l) {
      std::lock_guard lk(mu);
      v.emplace_back(l);
    };
  }
  std::string all() {
    std::lock_guard lk(mu);
    std::string s;
    // The added newline lets a test match the end of a line, as the check on the
    // "/api/v1/tokens\n" request line does.
    for (auto& l : v) s += l + "\n";
    return s;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeFactory(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    fake_->reset();
    // The process id and the test name keep runs in parallel from sharing a directory.
    dir_ = fs::temp_directory_path() / ("vnhttp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a directory with the same name; stale cookies in it
    // would give the client a session from the start.
    fs::remove_all(dir_);
    // Cookies get a subdirectory of their own, so a test can count its entries without meeting
    // other output such as the download target in TimeLimits.
    fs::create_directories(dir_ / "cookies");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The configuration the factory connection uses.
  HTTPClientConfig factoryConf() {
    HTTPClientConfig c;
    c.URLPrefix = "/api/v1";
    c.HeaderClientKeyName = "vn-sid";
    // This setting does not keep the CSRF token off requests: the first test runs with it and
    // still expects the header. With it and an API key set, creating the client sends no request.
    c.CsrfDisable = true;
    c.CookiesFilePath = cookieFile();
    c.CookieURL = fake_->url();
    c.RedirectAsError = true;
    c.LogOut = lines_.writer();
    // At warning level quick, successful requests leave no lines; tests that look for request
    // traces raise the level on their own copy of the configuration.
    c.LogLevel = kLevelWarning;
    c.LogPrefix = "[VNSERVER] ";
    c.HeaderAPIKeyName = "Authorization";
    c.Apikey = std::string("Bearer ") + kToken;
    return c;
  }
  std::shared_ptr<HTTPClient> client(const HTTPClientConfig& c) {
    auto r = HTTPNewClient(fake_->url(), c);
    // Records a failed creation with its message but does not end the test. Tests that expect
    // creation to fail call HTTPNewClient themselves.
    EXPECT_FALSE(r.err) << r.err.message();
    return r.client;
  }
  std::shared_ptr<HTTPClient> client() { return client(factoryConf()); }
  std::string cookieFile() const { return (dir_ / "cookies" / "default_cookie_file.gb").string(); }

  static testing::FakeFactory* fake_;
  fs::path dir_;
  Lines lines_;
};
testing::FakeFactory* ClientTest::fake_ = nullptr;

TEST_F(ClientTest, RequestLineHeadersAndCsrfOnceKnown) {
  auto cli = client();
  ojson version;
  ASSERT_FALSE(cli->_Request("GET", "/version", {}, &version));
  EXPECT_EQ(version["version"], "5.3.0");
  std::string sid = cli->SessionID();
  // Fatal, because the header name below is built from sid[0] and the four characters after it.
  ASSERT_EQ(sid.size(), 32u);
  EXPECT_FALSE(cli->Csrf().empty());

  // A mutating request of the known session: the fake refuses it without the right CSRF header.
  ojson reply;
  ASSERT_FALSE(cli->_Request("POST", "/events/register", ojson{{"name", "event:error"}, {"filter", ""}}, &reply));
  EXPECT_EQ(reply["status"], "OK");

  auto log = fake_->log();
  // Two entries for two calls: creating the client sent nothing by itself.
  ASSERT_EQ(log.size(), 2u);
  const auto& first = log[0];
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["path"], "/api/v1/version");
  EXPECT_EQ(first["httpVersion"], "1.1");
  EXPECT_EQ(first["headers"]["content-type"], "application/json");
  EXPECT_EQ(first["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(first["headers"]["connection"], "close");
  EXPECT_FALSE(first["headers"].contains("expect"));
  // The session begins with the reply to this request, so there is no cookie to send yet.
  EXPECT_FALSE(first["headers"].contains("cookie"));
  // rfind with position 0 can match only at the start of the name, so npos means that the name
  // does not begin with the prefix. The names in "headers" are in lower case.
  for (auto& [k, v] : first["headers"].items()) EXPECT_EQ(k.rfind("x-csrf-token", 0), std::string::npos) << k;

  const auto& second = log[1];
  EXPECT_EQ(second["method"], "POST");
  EXPECT_EQ(second["json"], json({{"name", "event:error"}, {"filter", ""}}));
  EXPECT_EQ(second["cookies"]["vn-sid"], sid);
  // The name ends in the first five characters of the session id, the first one in upper case: an
  // id starting "ab12c" gives "X-Csrf-Token-Ab12c".
  std::string csrfName = "X-Csrf-Token-" + std::string(1, static_cast<char>(std::toupper(sid[0]))) + sid.substr(1, 4);
  // The raw list keeps the spelling that was sent, which "headers" loses. It is flat, name then
  // value, so the element after the name found is its value.
  auto raw = second["rawHeaders"].get<std::vector<std::string>>();
  auto it = std::find(raw.begin(), raw.end(), csrfName);
  ASSERT_NE(it, raw.end()) << "canonical CSRF header missing: " << second["rawHeaders"].dump();
  EXPECT_EQ(*(it + 1), cli->Csrf());
  EXPECT_EQ(fake_->state()["registrations"][0]["name"], "event:error");
  // The count has to fall back to zero once the calls have returned.
  EXPECT_EQ(cli->RunningRequests(), 0u);
}

TEST_F(ClientTest, QueryIsMergedAndSortedUnderABasePath) {
  // A second fake, serving under "/factory", since the shared one has no base path.
  testing::FakeFactory based({}, "/factory");
  auto conf = factoryConf();
  // Cookies must belong to this fake's address, not to that of the shared one set by
  // factoryConf().
  conf.CookieURL = based.url();
  auto r = HTTPNewClient(based.url(), conf);
  ASSERT_FALSE(r.err);
  based.script({{"method", "GET"}, {"path", "/factory/api/v1/projects"}, {"body", {{"data", json::array()}}}});
  // The path brings type=standard and the entries bring per_page and page. They come out as one
  // query ordered by name: page, per_page, type.
  ASSERT_FALSE(
      r.client->_Request("GET", "/projects?type=standard", {}, {}, {QueryEntries{{"per_page", "50"}, {"page", "1"}}}));
  // The path has no leading slash and must still be joined as "/api/v1/version". In the value
  // "slug~=a b*" the tilde stays, "=" becomes %3D, the space becomes "+" and "*" becomes %2A.
  ASSERT_FALSE(r.client->_Request("GET", "version", {}, {}, {QueryEntries{{"filters", "slug~=a b*"}}}));
  // The prefix is skipped on request, the base path of the endpoint stays.
  auto [res, err] = r.client->_HTTPRequest("GET", "/api/v1/config", {}, nullptr, {true});
  EXPECT_FALSE(err) << err.message();
  auto log = based.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/factory/api/v1/projects");
  EXPECT_EQ(log[0]["query"], "page=1&per_page=50&type=standard");
  EXPECT_EQ(log[1]["path"], "/factory/api/v1/version");
  EXPECT_EQ(log[1]["query"], "filters=slug~%3Da+b%2A");
  EXPECT_EQ(log[2]["path"], "/factory/api/v1/config");
}

TEST_F(ClientTest, StatusMapping) {
  // One row per rule for the error text. 401, 403 and 404 have fixed texts whatever the body says.
  // Otherwise a string "error" is used, joined to "detailed_error" by " - " if present; then the
  // trimmed body, as when "error" is a number; and for an empty body the status line. The 201 row
  // shows that a success code other than 200 is an error too.
  struct Case {
    int status;
    json body;
    std::string want;
  } cases[] = {
      {401, {{"error", "expired"}}, "401 Unauthorized"},
      {403, {{"error", "no"}}, "403 Forbidden"},
      {404, {{"error", "whatever"}}, "invalid endpoint or API call"},
      {500, {{"error", "E"}, {"detailed_error", "D"}}, "E - D"},
      {500, {{"error", "E"}}, "E"},
      {502, "  plain text \n", "plain text"},
      {500, "", "500 Internal Server Error"},
      {500, {{"error", 12}}, R"({"error":12})"},
      {201, {{"id", "x"}}, R"({"id":"x"})"},
  };
  auto cli = client();
  for (const auto& c : cases) {
    // "times" 1 uses the reply up, so the next row, which has the same path, gets its own.
    fake_->script({{"method", "GET"}, {"path", "/api/v1/thing"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    // A marker value: if it is still there after the call, the error reply was not decoded into
    // the caller's variable.
    ojson out = "untouched";
    Error err = cli->_Request("GET", "/thing", {}, &out);
    ASSERT_TRUE(err) << c.status;
    EXPECT_EQ(err.message(), c.want) << c.status;
    ASSERT_TRUE(HTTPError::from(err));
    EXPECT_EQ(HTTPError::from(err)->StatusCode, c.status);
    EXPECT_EQ(out, "untouched");
  }
  // A 200 reply that is not JSON fails the decoding.
  fake_->script({{"method", "GET"}, {"path", "/api/v1/thing"}, {"body", "<html>"}, {"times", 1}});
  ojson out;
  Error err = cli->_Request("GET", "/thing", {}, &out);
  ASSERT_TRUE(err);
  // The reply had status 200, so the failure is one of decoding and carries no HTTP status.
  EXPECT_FALSE(err.httpStatus());
}

TEST_F(ClientTest, RedirectsAreRefusedUnlessOneRequestAllowsThem) {
  // No "times" here: the same redirect answers the five calls to /old below.
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/old"},
                 {"status", 302},
                 {"headers", {{"Location", "/api/v1/version"}}},
                 {"body", "moved"}});
  auto cli = client();
  ojson out;
  Error err = cli->_Request("GET", "/old", {}, &out);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().ends_with(": redirect")) << err.message();
  // The message names the target, with the relative Location resolved against the fake's address.
  EXPECT_NE(err.message().find(fake_->url() + "/api/v1/version"), std::string::npos) << err.message();
  // A refused redirect counts as a transport error, so callers do not see 302 as a status.
  EXPECT_FALSE(err.httpStatus());

  // Parameters given with one request override the client's setting for that request.
  RequestParams follow;
  follow.RedirectAsError = false;
  ASSERT_FALSE(cli->_Request("GET", "/old", {}, &out, {follow}));
  EXPECT_EQ(out["version"], "5.3.0");

  // The same client refuses again, which shows that the override did not stick.
  err = cli->_Request("GET", "/old", {}, &out);
  EXPECT_TRUE(err && err.message().ends_with("redirect"));

  // A client that follows redirects, with one request refusing them.
  auto conf = factoryConf();
  conf.RedirectAsError = false;
  auto follower = client(conf);
  EXPECT_FALSE(follower->_Request("GET", "/old", {}, &out));
  RequestParams refuse;
  refuse.RedirectAsError = true;
  EXPECT_TRUE(follower->_Request("GET", "/old", {}, &out, {refuse}).message().ends_with("redirect"));

  auto paths = std::vector<std::string>();
  for (auto& e : fake_->log()) paths.push_back(e["path"]);
  // The five calls in order: refused (old), followed (old, version), refused (old), followed by
  // the second client (old, version), refused (old). A refused redirect therefore leaves one entry
  // and a followed one leaves two.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/old", "/api/v1/old", "/api/v1/version", "/api/v1/old",
                                             "/api/v1/old", "/api/v1/version", "/api/v1/old"}));
}

// A followed redirect stays on the factory's origin: the request's token and session headers
// never go to another scheme, host or port, and a 303 after a POST turns into a GET.
TEST_F(ClientTest, FollowedRedirectsStayOnTheOrigin) {
  std::string port = fake_->url().substr(fake_->url().rfind(':') + 1);
  struct Case {
    std::string location;
    bool followed;
  };
  const Case cases[] = {
      {"/api/v1/version", true},
      {fake_->url() + "/api/v1/version", true},
      {"http://localhost:" + port + "/api/v1/version", false},  // another host, same server
      {"https://127.0.0.1:" + port + "/api/v1/version", false},
      {"http://127.0.0.1:1/api/v1/version", false},
  };
  RequestParams follow;
  follow.RedirectAsError = false;
  for (const auto& c : cases) {
    // Clears the previous row's script and log, so the paths compared below belong to this row.
    fake_->reset();
    fake_->script({{"method", "GET"},
                   {"path", "/api/v1/old"},
                   {"status", 302},
                   {"headers", {{"Location", c.location}}},
                   {"body", "moved"}});
    auto cli = client();
    ojson out;
    Error err = cli->_Request("GET", "/old", {}, &out, {follow});
    std::vector<std::string> paths;
    for (auto& e : fake_->log()) paths.push_back(e["path"]);
    if (c.followed) {
      EXPECT_FALSE(err) << c.location << ": " << err.message();
      EXPECT_EQ(out["version"], "5.3.0") << c.location;
      EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/old", "/api/v1/version"})) << c.location;
      // The token goes along on the second hop, which is why the target has to be on the same
      // origin.
      EXPECT_EQ(fake_->log()[1]["headers"]["authorization"], std::string("Bearer ") + kToken);
    } else {
      // The request asked to follow, yet a foreign target ends in the same error as a client that
      // refuses redirects.
      ASSERT_TRUE(err) << c.location;
      EXPECT_TRUE(err.message().ends_with(": redirect")) << err.message();
      // The localhost target would reach this very fake, so the missing second entry proves that
      // the request was not sent at all.
      EXPECT_EQ(paths, std::vector<std::string>{"/api/v1/old"}) << c.location;
    }
  }

  fake_->reset();
  fake_->script({{"method", "POST"},
                 {"path", "/api/v1/form"},
                 {"status", 303},
                 {"headers", {{"Location", "/api/v1/version"}}},
                 {"body", ""}});
  auto cli = client();
  ojson out;
  // The body is an empty object, and the 303 must drop the POST method for the next hop.
  ASSERT_FALSE(cli->_Request("POST", "/form", ojson::object(), &out, {follow}));
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(out["version"], "5.3.0");

  // A loop ends after ten hops.
  fake_->reset();
  // Without "times" the path keeps redirecting to itself.
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/loop"},
                 {"status", 302},
                 {"headers", {{"Location", "/api/v1/loop"}}},
                 {"body", ""}});
  Error loop = cli->_Request("GET", "/loop", {}, &out, {follow});
  EXPECT_TRUE(loop.message().ends_with(": maximum (10) redirects followed")) << loop.message();
  // The first request plus ten followed redirects make eleven; the redirect in the eleventh reply
  // is the one that fails.
  EXPECT_EQ(fake_->log().size(), 11u);
}

TEST_F(ClientTest, TimeLimits) {
  fake_->script({{"method", "GET"}, {"path", "/api/v1/slow"}, {"delayMs", 2000}, {"body", json::object()}});
  auto cli = client();
  RequestParams quick;
  // A tenth of the 2000 ms the fake waits, so the limit ends the call well before the reply could.
  quick.RequestTimeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  Error err = cli->_Request("GET", "/slow", {}, {}, {quick});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), MatchesRegex(R"(Get "http://127\.0\.0\.1:[0-9]+/api/v1/slow": operation timed out .*)"));
  // The upper bound shows that the call did not wait for the reply; the lower one, a little under
  // 200 ms to allow for timer slack, that it did not fail at once for another reason.
  EXPECT_LT(took, 1500ms);
  EXPECT_GE(took, 150ms);

  // The client-wide limit applies to every exchange, downloads included.
  auto conf = factoryConf();
  conf.RequestTimeout = 200ms;
  auto limited = client(conf);
  err = limited->_Request("GET", "/slow");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr(": operation timed out after "));
  // A download without a reply has no status of its own to return, so it reports 500 with the
  // transport error.
  auto [status, derr] = limited->DownloadFile("/slow", (dir_ / "out").string(), false, "");
  EXPECT_EQ(status, 500);
  EXPECT_THAT(derr.message(), HasSubstr(": operation timed out after "));
  // A request that timed out must be taken off the count as well.
  EXPECT_EQ(cli->RunningRequests(), 0u);
}

TEST_F(ClientTest, TooSlowRequestsAreLoggedAsWarnings) {
  fake_->script({{"method", "GET"}, {"path", "/api/v1/slowish"}, {"delayMs", 150}, {"body", json::object()}});
  auto conf = factoryConf();
  // Far below the 150 ms delay of the scripted path, yet enough for a plain /version request over
  // loopback.
  conf.TooLongThresholdStandard = 50ms;
  auto cli = client(conf);
  ASSERT_FALSE(cli->_Request("GET", "/slowish"));
  ASSERT_FALSE(cli->_Request("GET", "/version"));
  auto all = lines_.all();
  std::string want = "WARNING: [VNSERVER] HTTP REQ TOO SLOW: GET " + fake_->url() + "/api/v1/slowish duration ";
  EXPECT_NE(all.find(want), std::string::npos) << all;
  // The whole log is searched, so this holds for the normal request lines as well as for the slow
  // warning.
  EXPECT_EQ(all.find("/api/v1/version"), std::string::npos) << "a quick request at warning level logs nothing";
}

TEST_F(ClientTest, CookieFileIsPrivateAndReloadedNextRun) {
  std::string sid, csrf;
  {
    auto cli = client();
    ASSERT_FALSE(cli->_Request("GET", "/version"));
    sid = cli->SessionID();
    csrf = cli->Csrf();
    // Puts the session on disk before the client goes out of scope; the next client has nothing
    // but this file to learn it from.
    ASSERT_FALSE(cli->UpdateCookieFile());
  }
  struct stat st {};
  ASSERT_EQ(::stat(cookieFile().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(cookieFile());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto cookies = decodeCookieFile(text);
  ASSERT_TRUE(cookies);
  EXPECT_NE(std::find(cookies->begin(), cookies->end(), Cookie{"vn-sid", sid}), cookies->end());
  // The fake names the CSRF cookie after the first five characters of the session id, the same
  // five that end the request header's name.
  EXPECT_NE(std::find(cookies->begin(), cookies->end(), Cookie{"CSRF-Token-" + sid.substr(0, 5), csrf}),
            cookies->end());
  // Replaced atomically: nothing but the file itself in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "cookies"), fs::directory_iterator()), 1);

  // Next run: the session and the CSRF token are known before any request, and a mutating first
  // request of the saved session passes the fake's CSRF check.
  auto next = client();
  EXPECT_EQ(next->SessionID(), sid);
  EXPECT_EQ(next->Csrf(), csrf);
  // Empties the log, so that the POST is its single entry.
  fake_->reset();
  ASSERT_FALSE(next->_Request("POST", "/events/register", ojson{{"name", "event:x"}, {"filter", ""}}));
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["cookies"]["vn-sid"], sid);
  // The same cookies as the file holds: it is left as it is.
  ASSERT_FALSE(next->UpdateCookieFile());
  struct stat st2 {};
  ASSERT_EQ(::stat(cookieFile().c_str(), &st2), 0);
  // Replacing the file would give it another inode, so an equal number means it was not rewritten.
  EXPECT_EQ(st2.st_ino, st.st_ino);

  // A new session id: replaced, still private.
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/renew"},
                 {"body", json::object()},
                 {"headers", {{"Set-Cookie", "vn-sid=renewed-session; Path=/"}}}});
  // The reply's Set-Cookie changes the session id, so the client's cookies now differ from those
  // in the file.
  ASSERT_FALSE(next->_Request("GET", "/renew"));
  ASSERT_FALSE(next->UpdateCookieFile());
  struct stat st3 {};
  ASSERT_EQ(::stat(cookieFile().c_str(), &st3), 0);
  EXPECT_EQ(st3.st_mode & 0777, 0600u);
  // The new file is made while the old one still exists, so the two cannot share an inode number.
  EXPECT_NE(st3.st_ino, st.st_ino);
  std::ifstream again(cookieFile());
  std::string renewed((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_NE(renewed.find("renewed-session"), std::string::npos) << renewed;
}

TEST_F(ClientTest, UnreadableCookieFileFailsCreation) {
  { std::ofstream(cookieFile()) << "garbage"; }
  // Contents that cannot be parsed fail the creation and yield no client, rather than starting
  // with an empty set of cookies.
  auto r = HTTPNewClient(fake_->url(), factoryConf());
  EXPECT_FALSE(r.client);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("invalid cookie file"), std::string::npos) << r.err.message();
  // The path has to be free before a directory can be made under the same name.
  fs::remove(cookieFile());
  fs::create_directory(cookieFile());  // a directory where the file should be
  r = HTTPNewClient(fake_->url(), factoryConf());
  EXPECT_FALSE(r.client);
  EXPECT_TRUE(r.err);
}

TEST_F(ClientTest, FirstSessionIdSeedsTheCookieFile) {
  // Asks the fake for a session ahead of time, so the test knows an id the fake issued.
  auto s = fake_->newSession();
  auto conf = factoryConf();
  conf.FirstSessionIDToInject = s["sid"];
  auto cli = client(conf);
  // The id is known before a request has been sent.
  EXPECT_EQ(cli->SessionID(), s["sid"]);
  auto text = std::ifstream(cookieFile());
  std::string body((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  // Read before the first request, so the content comes from creation alone: the session cookie
  // and no CSRF cookie yet.
  EXPECT_EQ(*decodeCookieFile(body), (std::vector<Cookie>{{"vn-sid", s["sid"]}}));
  ASSERT_FALSE(cli->_Request("GET", "/version"));
  auto log = fake_->log();
  EXPECT_EQ(log[0]["cookies"]["vn-sid"], s["sid"]);

  // With manual cookie management the client puts the session cookie on requests itself and
  // neither reads nor seeds the cookie file.
  fake_->reset();
  // Without the seeded file from the first client, the existence check below shows whether this
  // one writes its own.
  fs::remove(cookieFile());
  conf.ManualCookieMngt = true;
  auto manual = client(conf);
  EXPECT_EQ(manual->SessionID(), s["sid"]);
  EXPECT_FALSE(fs::exists(cookieFile()));
  ASSERT_FALSE(manual->_Request("GET", "/config"));
  log = fake_->log();
  EXPECT_EQ(log[0]["cookies"]["vn-sid"], s["sid"]);
}

// The CSRF cookie is looked up by the first five characters of the session id. "abc" has three, so
// no token is taken, even though the reply sets a cookie named after the whole id.
TEST_F(ClientTest, ShortSessionIdGivesNoCsrf) {
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/login"},
                 {"body", json::object()},
                 {"headers", {{"Set-Cookie", {"vn-sid=abc; Path=/", "CSRF-Token-abc=zzz; Path=/"}}}}});
  fake_->script({{"method", "POST"}, {"path", "/api/v1/after"}, {"body", json::object()}});
  auto cli = client();
  ASSERT_FALSE(cli->_Request("GET", "/login"));
  EXPECT_EQ(cli->SessionID(), "abc");
  EXPECT_EQ(cli->Csrf(), "");
  // The path is scripted, so it is answered although the POST has no CSRF header; the call must go
  // out without one rather than fail.
  ASSERT_FALSE(cli->_Request("POST", "/after"));
  auto log = fake_->log();
  for (auto& [k, v] : log[1]["headers"].items()) EXPECT_EQ(k.rfind("x-csrf", 0), std::string::npos) << k;
  EXPECT_EQ(log[1]["cookies"]["vn-sid"], "abc");
}

TEST_F(ClientTest, SessionRequestWithoutApiKey) {
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/"},
                 {"body", json::object()},
                 {"times", 1},
                 {"headers", {{"Set-Cookie", {"vn-sid=abcdef123; Path=/", "CSRF-Token-abcde=tok; Path=/"}}}}});
  auto conf = factoryConf();
  conf.Apikey.clear();
  // With no API key and this flag off, HTTPNewClient itself requests "/api/v1/" to obtain a
  // session and a CSRF token. The id "abcdef123" leads to the cookie "CSRF-Token-abcde", whose
  // value is then the token.
  conf.CsrfDisable = false;
  auto r = HTTPNewClient(fake_->url(), conf);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.client->SessionID(), "abcdef123");
  EXPECT_EQ(r.client->Csrf(), "tok");

  // The second creation must not start from cookies saved by the first. Removing a file that does
  // not exist is not an error.
  fs::remove(cookieFile());
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/"},
                 {"body", json::object()},
                 {"times", 1},
                 {"headers", {{"Set-Cookie", "vn-sid=abcdef123; Path=/"}}}});
  r = HTTPNewClient(fake_->url(), conf);
  // The client is returned together with the error here, unlike with an unreadable cookie file,
  // where there is none.
  ASSERT_TRUE(r.client);
  EXPECT_EQ(r.err.message(), "failed to get CSRF token");
  EXPECT_NE(lines_.all().find("ERROR: [VNSERVER] Cannot retrieve Client ID and/or CSRF: failed to get CSRF token"),
            std::string::npos);
}

TEST_F(ClientTest, TraceLinesMaskSecrets) {
  fake_->script({{"method", "POST"},
                 {"path", "/api/v1/tokens"},
                 {"body", {{"jwt", "eyJhbGciOiJ"}, {"data", {{{"key", "K"}, {"data", "hunter2"}}}}}}});
  // Longer than the 500 characters of a body that the trace prints.
  fake_->script({{"method", "GET"}, {"path", "/api/v1/big"}, {"body", std::string(600, 'x')}});
  auto conf = factoryConf();
  conf.LogLevel = kLevelTrace;
  auto cli = client(conf);
  ASSERT_FALSE(cli->_Request("GET", "/version"));
  ASSERT_FALSE(cli->_Request("POST", "/tokens", ojson{{"token", "s3cr3t"}, {"private_key", "PEM"}}, {}));
  ASSERT_FALSE(cli->_Request("GET", "/big"));
  auto all = lines_.all();
  // Covers the secrets of both directions: the API key, fields of the request and reply bodies,
  // and the live session id and CSRF token that travel in cookies.
  for (std::string secret : {std::string(kToken), std::string("s3cr3t"), std::string("PEM"), std::string("eyJhbGciOiJ"),
                             std::string("hunter2"), cli->SessionID(), cli->Csrf()})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked:\n" << all;
  EXPECT_NE(all.find("DEBUG: [VNSERVER] HTTP REQ POST " + fake_->url() + "/api/v1/tokens\n"), std::string::npos);
  EXPECT_NE(all.find("TRACE: [VNSERVER] HTTP REQ Header map["), std::string::npos);
  // A header's values are printed in brackets and the mask has its own pair, hence the double
  // ones.
  EXPECT_NE(all.find("Authorization:[[MASKED]]"), std::string::npos) << all;
  // The ordered JSON type keeps the fields as they were written, so the whole body can be compared
  // as one text.
  EXPECT_NE(all.find(R"(HTTP REQ Body {"token":"[MASKED]","private_key":"[MASKED]"})"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("jwt":"[MASKED]")"), std::string::npos) << all;
  // The label before the text and the marker after it pin the cut to exactly 500 of the 600
  // characters.
  EXPECT_NE(all.find("HTTP RES Body: " + std::string(500, 'x') + " ...[TRUNC]\n"), std::string::npos);
  EXPECT_NE(all.find("=> 200 OK (200), content length"), std::string::npos) << all;
  EXPECT_NE(all.find("TRACE: [VNSERVER] HTTP REQ Body nil"), std::string::npos);
}

// JSON replies are read the way the records read them: a lone surrogate or a stray byte in one
// text does not fail the whole reply (nor leave its secrets unmasked in the trace), and a
// nesting too deep for the recursive writers is refused instead of crashing them.
TEST_F(ClientTest, JsonRepliesAreReadSafely) {
  fake_->script({{"method", "GET"},
                 {"path", "/api/v1/odd"},
                 {"body", R"({"jwt":"eyJzZWNyZXQ","name":"a\ud800b"})"},
                 {"times", 1}});
  // 100000 arrays inside one another: valid JSON, refused for its depth alone.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  fake_->script({{"method", "GET"}, {"path", "/api/v1/deep"}, {"body", deep}});
  auto conf = factoryConf();
  conf.LogLevel = kLevelTrace;
  auto cli = client(conf);

  ojson odd;
  Error err = cli->_Request("GET", "/odd", {}, &odd);
  ASSERT_FALSE(err) << err.message();
  // The bytes EF BF BD are U+FFFD, the replacement character, which takes the place of the lone
  // surrogate. The literal is split because "b" is a hex digit and would otherwise extend the
  // escape before it.
  EXPECT_EQ(odd["name"],
            "a\xef\xbf\xbd"
            "b");
  // Masking works on the parsed body, so the odd name must not make the trace fall back to raw
  // text.
  EXPECT_EQ(lines_.all().find("eyJzZWNyZXQ"), std::string::npos) << lines_.all();

  // _Request decodes into either JSON type, ordered or not, and both must apply the limit.
  for (bool ordered : {true, false}) {
    ojson o;
    json u;
    err = ordered ? cli->_Request("GET", "/deep", {}, &o) : cli->_Request("GET", "/deep", {}, &u);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("depth"), std::string::npos) << err.message();
  }
}
TEST_F(ClientTest, TransportFailures) {
  // Nothing listens on a port that was just released.
  int port;
  {
    // The inner scope ends this fake, so the port it had is refused afterwards.
    testing::FakeFactory gone;
    port = gone.port();
  }
  auto conf = factoryConf();
  conf.CookiesFilePath.clear();
  auto r = HTTPNewClient("http://127.0.0.1:" + std::to_string(port), conf);
  // No server is needed to create a client that has an API key; the failure appears with the first
  // request.
  ASSERT_FALSE(r.err);
  Error err = r.client->_Request("GET", "/version");
  ASSERT_TRUE(err);
  // libcurl's words with the address, the system's reason in place of its generic ending.
  std::string p = std::to_string(port);
  // The time varies from run to run, so it is matched by a pattern, and the dots of the address
  // are escaped to match literally.
  EXPECT_THAT(err.message(), MatchesRegex("Get \"http://127\\.0\\.0\\.1:" + p +
                                          "/api/v1/version\": failed to connect to 127\\.0\\.0\\.1 port " + p +
                                          " after [0-9]+ ms: connection refused"));
  // Kept because err is reused, and the loop below checks the wording of both failures.
  Error refused = err;

  // The top-level name "invalid" is reserved and does not resolve, so the lookup fails on a
  // machine with or without a network.
  r = HTTPNewClient("http://vn-no-such-host.invalid", conf);
  err = r.client->_Request("GET", "/version");
  ASSERT_TRUE(err);
  // The factory frame's advice keys on the ending.
  EXPECT_EQ(err.message(),
            "Get \"http://vn-no-such-host.invalid/api/v1/version\": could not resolve host: vn-no-such-host.invalid: "
            "no such host");
  for (const Error& e : {refused, err})
    for (const char* foreign : {"dial tcp", "context deadline", "Client.Timeout", "proxyconnect", "lookup "})
      EXPECT_THAT(e.message(), Not(HasSubstr(foreign)));

  // The fake drops the connection without replying, so the error must not carry a status.
  fake_->script({{"method", "GET"}, {"path", "/api/v1/drop"}, {"destroy", true}});
  err = client()->_Request("GET", "/drop");
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.httpStatus());
}

TEST_F(ClientTest, BodiesOfPostAndDelete) {
  fake_->script({{"method", "*"}, {"path", "/api/v1/things"}, {"body", json::object()}});
  auto cli = client();
  // A body-less POST sends an empty body, even with something waiting on standard input.
  int saved = ::dup(0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Ten bytes fit in the pipe's buffer, so the write returns with nobody reading. The write end is
  // then closed, so a client that did read standard input would meet its end instead of hanging.
  ASSERT_EQ(::write(p[1], "STDIN-DATA", 10), 10);
  ::close(p[1]);
  ::dup2(p[0], 0);
  // The result is checked after descriptor 0 is restored: a failing ASSERT returns at once and
  // would leave the pipe in place for later tests.
  Error err = cli->_Request("POST", "/things");
  ::dup2(saved, 0);
  ::close(saved);
  ::close(p[0]);
  ASSERT_FALSE(err) << err.message();

  ASSERT_FALSE(cli->_Request("DELETE", "/things", ojson{{"name", "main"}}));
  std::string big(3 << 20, 'a');
  ASSERT_FALSE(cli->_Request("PUT", "/things", ojson{{"blob", big}}));

  auto log = fake_->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["bodySize"], 0);
  EXPECT_EQ(log[0]["headers"]["content-length"], "0");
  EXPECT_EQ(log[1]["method"], "DELETE");
  EXPECT_EQ(log[1]["body"], R"({"name":"main"})");
  EXPECT_EQ(log[2]["method"], "PUT");
  // The 11 extra bytes are the wrapping {"blob":""}; the letter "a" needs no escaping, so the rest
  // is the 3145728 bytes of the text.
  EXPECT_EQ(log[2]["bodySize"], big.size() + 11);
  // libcurl adds "Expect: 100-continue" to large uploads by default, which would make the client
  // wait for an interim reply before sending the body.
  EXPECT_FALSE(log[2]["headers"].contains("expect"));
}

TEST_F(ClientTest, ProxyFromTheEnvironmentButNeverForLoopback) {
  // The fake answers absolute-form requests too, so it can play the proxy.
  ::setenv("HTTP_PROXY", fake_->root().c_str(), 1);
  auto conf = factoryConf();
  conf.CookiesFilePath.clear();
  auto viaProxy = HTTPNewClient("http://factory.vn-test.invalid", conf);
  ojson out;
  // Errors are stored and checked after the variables are unset, because a failing ASSERT here
  // would leave the proxy set for the tests that follow.
  Error err = viaProxy.client->_Request("GET", "/version", {}, &out);
  ::setenv("NO_PROXY", "vn-test.invalid", 1);
  // The host lies under the domain in NO_PROXY, so the client goes to it directly and fails to
  // resolve it.
  auto bypass = HTTPNewClient("http://factory.vn-test.invalid", conf);
  Error bypassErr = bypass.client->_Request("GET", "/version");
  ::unsetenv("NO_PROXY");
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);  // a dead proxy must not matter for the loopback
  auto direct = client(conf);
  Error directErr = direct->_Request("GET", "/version");
  ::unsetenv("HTTP_PROXY");

  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out["version"], "5.3.0");
  EXPECT_TRUE(bypassErr.message().ends_with("no such host")) << bypassErr.message();
  EXPECT_FALSE(directErr) << directErr.message();
  auto log = fake_->log();
  // The proxied request and the direct one. The bypassed request failed at the name lookup and did
  // not reach the fake.
  ASSERT_EQ(log.size(), 2u);
  // A client sends the full URL in the request line when it talks to a proxy, and just the path
  // when it talks to the server itself.
  EXPECT_TRUE(log[0]["absoluteForm"].get<bool>());
  EXPECT_EQ(log[0]["headers"]["host"], "factory.vn-test.invalid");
  EXPECT_FALSE(log[1]["absoluteForm"].get<bool>());
}

TEST_F(ClientTest, ConcurrentRequestsShareOneClient) {
  auto cli = client();
  // Obtains the session before the threads start, so they share one id and CSRF token.
  ASSERT_FALSE(cli->_Request("GET", "/version"));
  std::vector<std::thread> ts;
  // Threads count failures instead of asserting, since a fatal assertion would just leave the
  // lambda it is in.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (cli->_Request("POST", "/events/register", ojson{{"name", "e"}, {"filter", ""}})) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cli->RunningRequests(), 0u);
  // One request to open the session plus 8 threads of 5 requests.
  EXPECT_EQ(fake_->log().size(), 41u);
}

}  // namespace
}  // namespace vn::vnhttp
