// The factory API client frame: error advice, the all-pages loop, the caches, the event
// registration, the feature check and file downloads, against the fake factory.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"
#include "vnhttp/error.h"

namespace vn::bckapi {
namespace {

using nlohmann::json;
using vn::testing::FactoryClient;
using vn::testing::FakeServer;
using vn::testing::requestsTo;

// Drives the factory client against one scripted HTTP server and compares both what it returns and
// what it asked for. The server starts on the first call of factory() and is never deleted, so the
// tests share its scripts and request log, and Frame resets it before each test. A test queues
// replies with script(), where the one added last is answered first, calls a FactoryClient, then
// reads the log through queries() or requestsTo(). Version answers are cached per client, so a
// block that needs a fresh one makes a new client. The plain TEST cases need no server.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

// Fixture for the tests that talk to the server. Tests that run several scenarios call reset()
// again themselves, since SetUp runs once per test and their request counts must start from
// nothing.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override { factory().reset(); }
};

TEST(ErrorInterpreter, AdviceNamesTheConnection) {
  VNBCKBase api;
  api.ConnectionAlias = "prod";
  struct Case {
    Error in;
    std::string kind, out;
    // Status expected on the result. In these cases an error that gets new wording loses its
    // status, while one passed through unchanged, such as the 404 or the 403 without a kind, keeps
    // it.
    std::optional<int> status;
  } cases[] = {
      {Error("invalid username or password", 401), "project",
       "the access token of \"prod\" connection is expired, please generate a new one", std::nullopt},
      {Error("403 Forbidden", 403), "", "403 Forbidden", 403},
      {Error("403 Forbidden", 403), "project",
       "403 HTTP status received from velnora backend. Either the project does not exist or you are not allowed to "
       "access it.",
       std::nullopt},
      {Error("Service Unavailable", 503), "",
       "'503 - service unavailable' - the backend server of your \"prod\" connection is not available - check with "
       "your administrator the stack is online and available",
       std::nullopt},
      {Error("Get \"http://f/api/v1/x\": redirect"), "",
       "redirection error - please check the \"prod\" connection - most of the time the solution is to change from "
       "'http' to 'https' in the connection URL",
       std::nullopt},
      {Error("Get \"http://nowhere.invalid/api/v1/x\": could not resolve host: nowhere.invalid: no such host"), "",
       "no such host error - please check the URL of the \"prod\" connection, it could not be resolved", std::nullopt},
      {Error("invalid endpoint or API call", 404), "project", "invalid endpoint or API call", 404},
  };
  for (const auto& c : cases) {
    Error e = api.errorInterpreter(c.in, c.kind);
    EXPECT_EQ(e.message(), c.out) << c.in.message();
    EXPECT_EQ(e.httpStatus(), c.status) << c.in.message();
  }
  // No error has to stay no error, so a caller can pass any result through the interpreter without
  // testing it first.
  EXPECT_FALSE(api.errorInterpreter(Error(), "project"));
}

// The paging of a reply is read straight off a plain text, and left to the record decoder
// otherwise: either way it must be what decoding the text into the paging record gives, values
// and error alike.
TEST(Paging, ReadFromTheTextAsTheRecordDecoderReadsIt) {
  // Gives n opening brackets followed by n closing ones. Placed as a value inside an object it
  // makes n + 1 levels, so the two texts below reach 1002 and 999 levels.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::vector<std::string> texts = {
      R"({"data":[{"page":9,"x":{"total_entries":7}}],"page":2,"per_page":50,"reverse":true,"total_entries":120})",
      R"({"total_entries":3,"page":1,"per_page":2})",
      R"({})",
      R"(  {"page": -1 , "per_page" : 0}  )",
      R"({"pa\u0067e":4,"per_page":5})",
      R"({"page":1,"page":3})",
      R"({"page":2.0})",
      R"({"page":"2"})",
      R"({"page":null,"per_page":null})",
      R"({"page":99999999999999999999})",
      R"({"reverse":1})",
      R"({"page":1} trailing)",
      R"({"page":1,)",
      R"([{"page":1}])",
      R"("page")",
      R"({"naïve":[1,2,{"a":"\"\\"}],"page":6})",
      "{\"page\":1,\"x\":\"\xff\"}",
      "{\"x\":" + nested(1001) + ",\"page\":1}",
      "{\"x\":" + nested(998) + ",\"page\":1}",
      "{\"x\":\"" + std::string(2000, '[') + "\",\"page\":1}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    bckapi::VNBCKPaging got, want;
    Error eg = got.updatePagingParams(text);
    Error ew = vnapiv1::fromJsonText(text, want);
    EXPECT_EQ(eg.message(), ew.message());
    // The error texts are compared for every input, but the fields only when the reference decoder
    // succeeded; what a failed read leaves in them is not fixed by this test.
    if (!ew) {
      EXPECT_EQ(got.Page, want.Page);
      EXPECT_EQ(got.PerPage, want.PerPage);
      EXPECT_EQ(got.Reverse, want.Reverse);
      EXPECT_EQ(got.TotalEntries, want.TotalEntries);
    }
  }
}

// The name comes back exactly as the header gives it, "../" included; reducing it to a plain file
// name is left to the download, tested further down. The extended filename* form is
// percent-decoded and wins over filename. A header with a type but no filename gives an empty name
// without error, while an empty header is an error.
TEST(ContentDisposition, FileNameParameter) {
  struct Case {
    std::string in, name, err;
  } cases[] = {
      {"attachment; filename=x.tar.gz", "x.tar.gz", ""},
      {"attachment; filename=\"../a b.txt\"", "../a b.txt", ""},
      {"attachment; FileName=\"q\\\"uote\"", "q\"uote", ""},
      {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.log; filename=ete.log", "\xC3\xA9t\xC3\xA9.log", ""},
      {"inline", "", ""},
      {"attachment;", "", ""},
      {"", "", "mime: no media type"},
      {"attachment; filename", "", "mime: invalid media parameter"},
      {"attachment; filename=\"open", "", "mime: invalid media parameter"},
      {"attachment; filename=a; filename=b", "", "mime: duplicate parameter name"},
      {"text/", "", "mime: expected token after slash"},
  };
  for (const auto& c : cases) {
    auto r = contentDispositionFileName(c.in);
    // An empty err in the table means the parse must succeed, so the name is compared only in that
    // case.
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.name) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
}

// ---- The all-pages loop -------------------------------------------------------------------

json projectsPage(int first, int count, int page, int perPage, int total) {
  // Starts as an explicit array so that a count of 0 gives "data": [] and not null. The slugs run
  // p0, p1, ... over all pages, which lets a test see a lost, doubled or misplaced entry. perPage
  // is only what the page claims and need not match count.
  json data = json::array();
  for (int i = first; i < first + count; ++i)
    data.push_back({{"id", fmt::format("00000000-0000-4000-8000-{:012d}", i)}, {"slug", fmt::format("p{}", i)}});
  return {{"data", data}, {"page", page}, {"per_page", perPage}, {"total_entries", total}};
}

// Scripts the replies of /api/v1/projects in the order they are asked.
void scriptPages(const std::vector<json>& replies) {
  // The script added last is answered first, so the replies are pushed from the back to make the
  // first element of the list the first answer. With times 1 each is used once.
  for (auto it = replies.rbegin(); it != replies.rend(); ++it)
    factory().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"times", 1}, {"body", *it}});
}

// An honest server: total entries, per page as the server chooses (it may under-fill the
// client's 50), every page asked that the client will reach.
std::vector<json> honestPages(int total, int perPage) {
  std::vector<json> out;
  // Rounds up, with at least one page because the client has to ask once even when there is
  // nothing. A total of 45 at 20 per page gives (45 + 19) / 20 = 3 pages of 20, 20 and 5; a total
  // of 0 gives one page with no entries.
  int pages = std::max(1, (total + perPage - 1) / perPage);
  for (int p = 1; p <= pages; ++p) {
    int first = (p - 1) * perPage;
    out.push_back(projectsPage(first, std::min(perPage, total - first), p, perPage, total));
  }
  return out;
}

// The raw query strings of the project requests in log order, so that comparing them checks the
// number of requests, their order and the encoding together.
std::vector<std::string> queries() {
  std::vector<std::string> q;
  for (const auto& e : requestsTo(factory().log(), "/projects")) q.push_back(e["query"]);
  return q;
}

// The page size of the first reply sets the size asked from then on. With 45 entries served 20 at
// a time, going on with per_page=50 would start page 2 at entry 50 and skip entries 20 to 44. The
// case of exactly 50 shows that a full last page causes no extra request.
TEST_F(Frame, AllPagesUseTheServersPageSizeAndLoseNothing) {
  struct Case {
    int total, perPage;
    std::vector<std::string> queries;
  } cases[] = {
      {0, 50, {"page=1&per_page=50&type=standard"}},
      {50, 50, {"page=1&per_page=50&type=standard"}},
      {101,
       50,
       {"page=1&per_page=50&type=standard", "page=2&per_page=50&type=standard", "page=3&per_page=50&type=standard"}},
      {120,
       50,
       {"page=1&per_page=50&type=standard", "page=2&per_page=50&type=standard", "page=3&per_page=50&type=standard"}},
      // The server fills its pages with 20 only: later pages are asked 20 at a time.
      {45,
       20,
       {"page=1&per_page=50&type=standard", "page=2&per_page=20&type=standard", "page=3&per_page=20&type=standard"}},
  };
  for (const auto& c : cases) {
    // Both the log and the client are renewed for each case, or queries() would also return the
    // requests of the cases before.
    factory().reset();
    FactoryClient cli(factory());
    scriptPages(honestPages(c.total, c.perPage));
    vnapiv1::VNProjects out;
    Error e = cli.api->getAllPagesInto("/projects", "standard", {}, out, &vnapiv1::VNProjects::Projects, "project");
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(queries(), c.queries) << c.total;
    ASSERT_EQ(out.Projects.size(), static_cast<size_t>(c.total));
    // Comparing slug by slug proves the order across page borders, which the size check above
    // cannot.
    for (int i = 0; i < c.total; ++i) EXPECT_EQ(out.Projects[i].Slug, fmt::format("p{}", i));
    EXPECT_EQ(out.TotalEntries, 0);  // the caller's paging fields are not filled
  }
}

TEST_F(Frame, ExtraQueryEntriesReplaceTheLoopsOwn) {
  FactoryClient cli(factory());
  scriptPages(honestPages(3, 50));
  vnapiv1::VNProjects out;
  ASSERT_FALSE(cli.api->getAllPagesInto("/projects", "", {{"per_page", "1000"}, {"filters", "slug~=p*"}}, out,
                                        &vnapiv1::VNProjects::Projects, ""));
  // The entries come out in key order, with "=" and "*" in the value escaped as %3D and %2A.
  // per_page appears once, with the caller's 1000 in place of 50, and the empty kind adds no type
  // entry.
  EXPECT_EQ(queries(), std::vector<std::string>{"filters=slug~%3Dp%2A&page=1&per_page=1000"});
}

TEST_F(Frame, AllPagesStopOnAFailureOrAPageWithoutData) {
  {
    FactoryClient cli(factory());
    // The failure is scripted first but answered second, since the page scripted after it is taken
    // before it.
    factory().script({{"method", "GET"},
                      {"path", "/api/v1/projects"},
                      {"times", 1},
                      {"status", 500},
                      {"body", {{"error", "database down"}, {"detailed_error", "retry later"}}}});
    factory().script(
        {{"method", "GET"}, {"path", "/api/v1/projects"}, {"times", 1}, {"body", projectsPage(0, 50, 1, 50, 120)}});
    vnapiv1::VNProjects out;
    Error e = cli.api->getAllPagesInto("/projects", "", {}, out, &vnapiv1::VNProjects::Projects, "project");
    EXPECT_EQ(e.message(), "database down - retry later");
    // A failure leaves the pages already read in the output, so a caller must look at the error
    // and not at whether the list is empty.
    EXPECT_EQ(out.Projects.size(), 50u);  // the first page was kept
    EXPECT_EQ(queries().size(), 2u);
  }
  {
    factory().reset();
    FactoryClient cli(factory());
    // The second page still claims 120 entries but carries none. The empty data ends the loop
    // without an error, and the third page the total would call for is not asked.
    scriptPages({projectsPage(0, 50, 1, 50, 120), projectsPage(50, 0, 2, 50, 120)});
    vnapiv1::VNProjects out;
    ASSERT_FALSE(cli.api->getAllPagesInto("/projects", "", {}, out, &vnapiv1::VNProjects::Projects, ""));
    EXPECT_EQ(queries().size(), 2u);
    EXPECT_EQ(out.Projects.size(), 50u);
  }
  {
    // A server that answers page 1 whatever is asked: the loop still ends after the count.
    factory().reset();
    FactoryClient cli(factory());
    factory().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"body", projectsPage(0, 50, 1, 50, 120)}});
    vnapiv1::VNProjects out;
    ASSERT_FALSE(cli.api->getAllPagesInto("/projects", "", {}, out, &vnapiv1::VNProjects::Projects, ""));
    // The page number asked comes from the loop's own count and not from the "page" of the reply,
    // which stays 1 here. A total of 120 at 50 per page makes three requests.
    EXPECT_EQ(queries(), (std::vector<std::string>{"page=1&per_page=50", "page=2&per_page=50", "page=3&per_page=50"}));
  }
  {
    // per_page 0 ends the loop after its page.
    factory().reset();
    FactoryClient cli(factory());
    factory().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"body", projectsPage(0, 5, 1, 0, 120)}});
    vnapiv1::VNProjects out;
    ASSERT_FALSE(cli.api->getAllPagesInto("/projects", "", {}, out, &vnapiv1::VNProjects::Projects, ""));
    EXPECT_EQ(queries().size(), 1u);
  }
}

TEST_F(Frame, AllPagesGoOnWhileDataHoldsAnythingAndHandOverEachPageAsSent) {
  // The second page's "data": the loop asks the third page only when it holds something.
  struct Case {
    const char* name;
    json data;  // null json: no "data" key at all
    // Tells a "data" key holding null from no key at all, which a null json in the field above
    // cannot express alone.
    bool dataKey;
    // Number of pages asked, and also the number handed to the callback: 2 when the second page
    // ends the loop, 3 when it does not. Only the outermost value counts, so a list holding just
    // an empty list still goes on.
    size_t queries;
  } cases[] = {
      {"empty list", json::array(), true, 2},
      {"empty object", json::object(), true, 2},
      {"null", nullptr, true, 2},
      {"missing", nullptr, false, 2},
      {"text", "x", true, 3},
      {"object", {{"a", {1, 2}}}, true, 3},
      {"list of lists", {json::array()}, true, 3},
  };
  for (const auto& c : cases) {
    factory().reset();
    FactoryClient cli(factory());
    json second = {{"page", 2}, {"per_page", 50}, {"total_entries", 120}};
    if (c.dataKey) second["data"] = c.data;
    // All three pages are scripted in every case, so a loop that went on wrongly would get a valid
    // third page and show up in the count.
    std::vector<json> pages = {projectsPage(0, 50, 1, 50, 120), second, projectsPage(100, 20, 3, 50, 120)};
    scriptPages(pages);
    bckapi::VNBCKPaging paging;
    std::vector<std::string> seen;
    // Receives the text of each page. The second page is handed over even when its data is empty,
    // because the decision to stop concerns only the next request.
    Error e = paging.getAllObjects(*cli.api, "/projects", "", {}, [&](const std::string& text) {
      seen.push_back(text);
      return Error();
    });
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    EXPECT_EQ(queries().size(), c.queries) << c.name;
    ASSERT_EQ(seen.size(), c.queries) << c.name;
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], pages[i].dump()) << c.name;
    // The paging record is left at the last page read, here 2 or 3.
    EXPECT_EQ(paging.Page, static_cast<std::int64_t>(c.queries)) << c.name;
  }
  {
    // A reply that is no JSON fails as the JSON reader words it, before the caller sees it.
    factory().reset();
    FactoryClient cli(factory());
    factory().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"body", "{\"data\": [1,"}});
    bckapi::VNBCKPaging paging;
    bool called = false;
    Error e = paging.getAllObjects(*cli.api, "/projects", "", {}, [&](const std::string&) {
      called = true;
      return Error();
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), parseJson("{\"data\": [1,").error().message());
    EXPECT_FALSE(called);
  }
}

TEST_F(Frame, RolesOfAnObjectTypeOverAllPages) {
  FactoryClient cli(factory());
  json p1 = {{"data", json::array({{{"name", "owner"}}, {{"name", "viewer"}}})},
             {"page", 1},
             {"per_page", 2},
             {"total_entries", 3}};
  json p2 = {{"data", json::array({{{"name", "admin"}}})}, {"page", 2}, {"per_page", 2}, {"total_entries", 3}};
  // Scripted by hand in reverse, page 2 before page 1, because the newest script is answered
  // first.
  factory().script({{"method", "GET"}, {"path", "/api/v1/roles"}, {"times", 1}, {"body", p2}});
  factory().script({{"method", "GET"}, {"path", "/api/v1/roles"}, {"times", 1}, {"body", p1}});
  vnapiv1::VNRoles roles;
  ASSERT_FALSE(cli.api->GetPossibleRolesForObject("project", roles));
  ASSERT_EQ(roles.Roles.size(), 3u);
  EXPECT_EQ(roles.Roles[2].Name, "admin");
  auto log = requestsTo(factory().log(), "/roles");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query"], "object_type=project&page=1&per_page=50");
  // The first request asks for 50, the reply says 2 per page, and the second request follows it; 3
  // entries at 2 per page need two pages.
  EXPECT_EQ(log[1]["query"], "object_type=project&page=2&per_page=2");
}

// ---- Caches, version, registration ------------------------------------------------------

TEST_F(Frame, VersionAndArchitecturesAreAskedOnce) {
  FactoryClient cli(factory());
  auto v = cli.api->GetVersion();
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, "Version: 5.3.0, Git Tag: v5.3.0");
  vnapiv1::VNVersion rec;
  // The record is filled from the same cached reply that GetVersion used for its text, hence the
  // single request counted below.
  ASSERT_FALSE(cli.api->VNVersionGet(rec));
  EXPECT_EQ(rec.Version, "5.3.0");
  EXPECT_EQ(requestsTo(factory().log(), "/version").size(), 1u);

  // No times limit is set, so a second request would be answered just as well; only the count in
  // the log proves that b came from the cache.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/architectures"},
                    {"body", json::array({{{"id", "x86_64"}, {"set", true}}, {{"id", "aarch64"}}})}});
  vnapiv1::List<vnapiv1::VNArch> a, b;
  ASSERT_FALSE(cli.api->VNArchGet(a));
  ASSERT_FALSE(cli.api->VNArchGet(b));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].ID, "aarch64");
  EXPECT_TRUE(b[0].Set);
  EXPECT_EQ(requestsTo(factory().log(), "/architectures").size(), 1u);

  // Every request carries the bearer token; the session cookie comes back after the first.
  auto log = factory().log();
  for (const auto& e : log) EXPECT_EQ(e["headers"]["authorization"], "Bearer vn-test-token");
  // Only the last request is checked for the cookie, since the first one is sent before any reply
  // could have set it.
  EXPECT_TRUE(log.back()["cookies"].contains("vn-sid"));
}

TEST_F(Frame, FailuresOfTheFrameEndpointsAreInterpreted) {
  FactoryClient cli(factory(), "wrong-token", "staging");
  vnapiv1::VNAPIConfig conf;
  EXPECT_EQ(cli.api->VNConfigGet(conf).message(),
            "the access token of \"staging\" connection is expired, please generate a new one");
  factory().script({{"method", "GET"}, {"path", "/api/v1/config"}, {"status", 403}});
  // A second client with the default token, because the one above is refused for its token and
  // would not show how a 403 is worded.
  FactoryClient ok(factory());
  Error e = ok.api->VNConfigGet(conf);
  EXPECT_EQ(e.message(), "403 Forbidden");  // no kind: the client's own text
  EXPECT_EQ(e.httpStatus(), 403);
}

TEST_F(Frame, RegistrationNeedsAnOKStatus) {
  FactoryClient cli(factory());
  ASSERT_FALSE(cli.api->RegisterToEvent("event:project-add"));
  auto reg = requestsTo(factory().log(), "/events/register");
  ASSERT_EQ(reg.size(), 1u);
  // Compared as text, which fixes the order of the keys and requires the empty filter to be sent
  // and not left out.
  EXPECT_EQ(reg[0]["body"], R"({"name":"event:project-add","filter":""})");

  // Replies that arrive as normal HTTP successes and still have to fail, because the result is in
  // the "status" field of the body. The whole reply is printed in the error as a map with sorted
  // keys, so "reason" comes before "status". A missing status and a number fail the same way.
  struct Case {
    json reply;
    std::string err;
  } cases[] = {
      {{{"status", "KO"}, {"reason", "unknown event"}},
       "Registration failed with error map[reason:unknown event status:KO]"},
      {json::object(), "Registration failed with error map[]"},
      {{{"status", 1}}, "Registration failed with error map[status:1]"},
  };
  for (const auto& c : cases) {
    factory().script({{"method", "POST"}, {"path", "/api/v1/events/register"}, {"times", 1}, {"body", c.reply}});
    EXPECT_EQ(cli.api->RegisterToEvent("event:x").message(), c.err);
  }
  factory().script(
      {{"method", "POST"}, {"path", "/api/v1/events/unregister"}, {"times", 1}, {"body", {{"status", "no"}}}});
  EXPECT_EQ(cli.api->UnregisterFromEvent("event:x").message(), "Unregistration failed with error map[status:no]");
}

TEST_F(Frame, FeatureCheckAgainstTheServerVersion) {
  {
    // The server's default version is 5.3.0, as the version test above shows, so 5.0.0 is
    // supported and 5.4.0 is not. An unsupported feature is a false result with a warning in the
    // log, not an error.
    FactoryClient cli(factory());
    auto yes = cli.api->IsFeatureSupportedByBCK("5.0.0", "too old", &cli.log.logger);
    ASSERT_TRUE(yes.has_value());
    EXPECT_TRUE(*yes);
    auto no = cli.api->IsFeatureSupportedByBCK("5.4.0", "the factory is too old for this", &cli.log.logger);
    ASSERT_TRUE(no.has_value());
    EXPECT_FALSE(*no);
    EXPECT_TRUE(cli.log.has("the factory is too old for this"));
    // The closing quote matters: "too old" is also part of the second warning, "the factory is too
    // old for this", so only a message ending there would show that the first call had warned.
    EXPECT_FALSE(cli.log.has("too old\""));
    // The minimum needs three parts, so "5.4" is an error and not a false answer.
    auto bad = cli.api->IsFeatureSupportedByBCK("5.4", "w", nullptr);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid min version, must be form of x.y.z");
  }
  {
    // With question marks in the version the server counts as a debug build and every minimum
    // asked here is accepted, even 9.0.0 against 1.2.3.
    factory().script({{"method", "GET"}, {"path", "/api/v1/version"}, {"body", {{"version", "1.2.3-?.?.?"}}}});
    FactoryClient cli(factory());
    for (int i = 0; i < 2; ++i) {
      auto r = cli.api->IsFeatureSupportedByBCK("9.0.0", "never shown", &cli.log.logger);
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(*r);
    }
    std::string t = cli.log.text();
    size_t n = 0;
    // Counts the matches by searching again from one past the last. Two are expected for two
    // calls: the debug notice is logged on each call.
    for (auto p = t.find("The backend seems to be in debug mode"); p != std::string::npos;
         p = t.find("The backend seems to be in debug mode", p + 1))
      ++n;
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(cli.log.has("never shown"));
  }
  {
    // The debug version above was scripted without a limit and is still in place; this 503 wins
    // because it was added later. A version that cannot be read must give an error, since a false
    // would read as "not supported".
    factory().script({{"method", "GET"}, {"path", "/api/v1/version"}, {"status", 503}});
    FactoryClient cli(factory());
    auto r = cli.api->IsFeatureSupportedByBCK("1.0.0", "w", nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("'503 - service unavailable'"), std::string::npos);
  }
}

// ---- Downloads --------------------------------------------------------------------------

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Frame, DownloadNamesTheFileFromTheReplyInsideTheDirectory) {
  FactoryClient cli(factory());
  vn::testing::ConfigDir out;
  std::string dir = out.path() + "dl";
  std::filesystem::create_directories(dir);
  // Only the last part of the sent name is used, so "../x.tar.gz" becomes x.tar.gz and "a/"
  // becomes a. A name that is empty, "." or ".." cannot be a file and gives way to the default
  // passed by the caller, as does a header without a filename or no header at all.
  struct Case {
    std::optional<std::string> disposition;
    std::string file;
  } cases[] = {
      {"attachment; filename=\"../x.tar.gz\"", "x.tar.gz"},
      {"attachment; filename=\"/etc/passwd\"", "passwd"},
      {"attachment; filename=\"\"", "default.bin"},
      {"attachment; filename=.", "default.bin"},
      {"attachment; filename=\"..\"", "default.bin"},
      {"attachment; filename=\"a/\"", "a"},
      {"attachment", "default.bin"},
      {std::nullopt, "default.bin"},
  };
  for (const auto& c : cases) {
    json headers = json::object();
    if (c.disposition) headers["Content-Disposition"] = *c.disposition;
    factory().script(
        {{"method", "GET"}, {"path", "/api/v1/files/1"}, {"times", 1}, {"headers", headers}, {"body", "content"}});
    auto r = cli.api->backendFileDownload("/files/1", dir, "default.bin");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, dir + "/" + c.file) << c.disposition.value_or("(none)");
    EXPECT_EQ(vn::testing::readText(*r), "content");
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{c.file});  // nothing else left behind
    // Several cases in a row end in default.bin, and the directory check expects exactly one file,
    // so each case removes its own.
    std::filesystem::remove(*r);
  }
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
}

TEST_F(Frame, DownloadFailuresLeaveNoFile) {
  FactoryClient cli(factory());
  vn::testing::ConfigDir out;
  std::string dir = out.path() + "dl";
  std::filesystem::create_directories(dir);
  {
    // An existing file under the very name that both the header and the caller's default give. An
    // error reply must neither overwrite it nor save its own body there.
    vn::testing::writeText(dir + "/keep.txt", "old");
    factory().script({{"method", "GET"},
                      {"path", "/api/v1/files/2"},
                      {"times", 1},
                      {"status", 404},
                      {"headers", {{"Content-Disposition", "attachment; filename=keep.txt"}}},
                      {"body", "gone"}});
    auto r = cli.api->backendFileDownload("/files/2", dir, "keep.txt");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid endpoint or API call");
    EXPECT_EQ(vn::testing::readText(dir + "/keep.txt"), "old");
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"keep.txt"});
  }
  {
    // The reply itself succeeds but its header cannot be parsed. That is an error and not a reason
    // to fall back to the default name "d".
    factory().script({{"method", "GET"},
                      {"path", "/api/v1/files/3"},
                      {"times", 1},
                      {"headers", {{"Content-Disposition", "attachment; filename=\"unterminated"}}},
                      {"body", "x"}});
    auto r = cli.api->backendFileDownload("/files/3", dir, "d");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "mime: invalid media parameter");
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"keep.txt"});
  }
  {
    // The connection is cut in place of a reply. Only the failure and the untouched directory are
    // checked, not the wording. keep.txt is still there from the first block.
    factory().script({{"method", "GET"}, {"path", "/api/v1/files/4"}, {"times", 1}, {"destroy", true}});
    auto r = cli.api->backendFileDownload("/files/4", dir, "d");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"keep.txt"});
  }
}

TEST_F(Frame, DownloadStreamsALargeBodyWhole) {
  FactoryClient cli(factory());
  vn::testing::ConfigDir out;
  // 3145745 bytes, which leaves 2 after division by 3. The encoder below depends on a remainder,
  // since its tail is written in every case; a multiple of 3 would add a group that is not in the
  // body.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // Steps through all 256 byte values, zero included, starting 7, 38, 69. A body cut at a zero
  // byte or changed as text would not compare equal. The script is JSON and cannot hold such bytes
  // raw, hence the Base64 form.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + 7) & 0xff);
  std::string b64;
  {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < body.size(); i += 3) {
      // Packs three bytes into 24 bits and takes them out six at a time. The first group 7, 38, 69
      // gives the indices 1, 50, 25, 5 and so the text "ByZF".
      unsigned v = (static_cast<unsigned char>(body[i]) << 16) | (static_cast<unsigned char>(body[i + 1]) << 8) |
                   static_cast<unsigned char>(body[i + 2]);
      b64 += t[v >> 18];
      b64 += t[(v >> 12) & 63];
      b64 += t[(v >> 6) & 63];
      b64 += t[v & 63];
    }
    // The one or two bytes left go to the top of the 24 bits. With two, as here, three characters
    // and one "=" are written; with one it would be two characters and "==".
    unsigned v = static_cast<unsigned char>(body[i]) << 16;
    if (i + 1 < body.size()) v |= static_cast<unsigned char>(body[i + 1]) << 8;
    b64 += t[v >> 18];
    b64 += t[(v >> 12) & 63];
    b64 += i + 1 < body.size() ? t[(v >> 6) & 63] : '=';
    b64 += '=';
  }
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/builds/7/artefact"},
                    {"times", 1},
                    {"headers", {{"Content-Disposition", "attachment; filename=big.rpm"}}},
                    {"bodyBase64", b64}});
  auto r = cli.api->backendFileDownload("/builds/7/artefact", out.path(), "x");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // out.path() already ends in a slash, unlike dir in the tests above, and the result must not
  // contain a second one.
  EXPECT_EQ(*r, out.path() + "big.rpm");
  // Compared as a bool so that a mismatch does not print two strings of 3 MB.
  EXPECT_TRUE(vn::testing::readText(*r) == body);
}

TEST(NilRecord, MessageNamesTheBaseRecord) {
  EXPECT_EQ(nilRecordError("VNApplication").message(),
            "the vnapiv1.VNApplication pointer needs to be different than nil");
}

// Applications sort by the parent's slug and then by their own: (b, a), (a, z), (a, Z) become (a,
// Z), (a, z), (b, a).
TEST(Sorts, ByteOrderOfTheirKeys) {
  vnapiv1::List<vnapiv1::VNApplication> apps(3);
  apps[0].Parent.Slug = "b";
  apps[0].Slug = "a";
  apps[1].Parent.Slug = "a";
  apps[1].Slug = "z";
  apps[2].Parent.Slug = "a";
  apps[2].Slug = "Z";  // upper case sorts before lower case in byte order
  sortList(apps, _AppByLabel{});
  EXPECT_EQ(apps[0].Slug, "Z");
  EXPECT_EQ(apps[1].Slug, "z");
  EXPECT_EQ(apps[2].Slug, "a");

  vnapiv1::List<vnapiv1::VNUserFull> users(3);
  // The first byte is 0xC3, which has to compare as unsigned to land after "z"; read as a signed
  // char it would be negative and sort before "Anna".
  users[0].Pseudo = "\xC3\xA9ric";  // non-ASCII bytes after ASCII
  users[1].Pseudo = "zoe";
  users[2].Pseudo = "Anna";
  sortList(users, _UsrFullByLabel{});
  EXPECT_EQ(users[0].Pseudo, "Anna");
  EXPECT_EQ(users[1].Pseudo, "zoe");
  EXPECT_EQ(users[2].Pseudo, "\xC3\xA9ric");

  // Deployments sort by creation time, oldest first.
  vnapiv1::List<vnapiv1::VNDeployment> d(2);
  d[0].CreatedAt = Time::fromUnix(2000);
  d[1].CreatedAt = Time::fromUnix(1000);
  sortList(d, _DplByLabel{});
  EXPECT_EQ(d[0].CreatedAt.unixSeconds(), 1000);
}

}  // namespace
}  // namespace vn::bckapi
