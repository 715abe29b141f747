// Pure pieces of the HTTP client: URL joins, queries, status messages, masks, cookie texts.
#include <gtest/gtest.h>

#include "vnhttp/client.h"

namespace vn::vnhttp {
namespace {

std::shared_ptr<HTTPClient> offlineClient(const std::string& endpoint, const std::string& prefix) {
  HTTPClientConfig c;
  c.URLPrefix = prefix;
  c.HeaderAPIKeyName = "Authorization";
  c.Apikey = "Bearer t";  // an API key: creation sends nothing
  auto r = HTTPNewClient(endpoint, c);
  EXPECT_FALSE(r.err) << r.err.message();
  return r.client;
}

TEST(FormatURL, JoinsEndpointPrefixAndPath) {
  struct Case {
    const char *endpoint, *prefix, *path;
    bool ignore;
    const char* want;
  } cases[] = {
      {"https://host", "/api/v1", "/version", false, "https://host/api/v1/version"},
      {"https://host/", "api/v1/", "version", false, "https://host/api/v1/version"},
      {"https://host", "/api/v1", "/version", true, "https://host/version"},
      {"https://host/base", "/api/v1", "//projects?type=standard", false,
       "https://host/base/api/v1/projects?type=standard"},
      {"http://h:8080", "", "/exec", false, "http://h:8080/exec"},
      {"http://h", "/api/v1", "/", false, "http://h/api/v1/"},
  };
  // Endpoint and prefix are given at creation, so each row needs a client of its own.
  for (const auto& c : cases) {
    auto cli = offlineClient(c.endpoint, c.prefix);
    EXPECT_EQ(cli->formatURL(c.path, c.ignore), c.want) << c.endpoint << " " << c.prefix << " " << c.path;
  }
}

// The query is decoded, merged and encoded again, so its spelling may change: "%41+b" comes back
// as "A+b". Keys are sorted, while values of one key keep their order with the added ones last
// (a=1, a=2, then a=3). An entry with a malformed escape such as %zz is dropped, and so is the
// fragment.
TEST(MergeQuery, KeepsPathEntriesAndSortsKeys) {
  struct Case {
    const char* url;
    QueryEntries add;
    const char* want;
  } cases[] = {
      {"https://h/api/v1/projects?type=standard",
       {{"per_page", "50"}, {"page", "1"}},
       "https://h/api/v1/projects?page=1&per_page=50&type=standard"},
      {"http://h/x", {{"filters", "slug~=a b*"}}, "http://h/x?filters=slug~%3Da+b%2A"},
      {"http://h/x?a=1&a=2", {{"a", "3"}}, "http://h/x?a=1&a=2&a=3"},
      {"http://h/x?q=%41+b", {}, "http://h/x?q=A+b"},
      {"http://h/x?bad=%zz&ok=1#frag", {{"n", "é&="}}, "http://h/x?n=%C3%A9%26%3D&ok=1"},
      {"http://h/x", {}, "http://h/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeQuery(c.url, c.add), c.want) << c.url;
}

// Escapes that are already valid stay, or %2F would turn into %252F and name another resource. A
// percent sign without two hex digits is taken literally and becomes %25, so "c%zz" gives
// "c%25zz". A space in the path becomes %20 here, not the plus sign that mergeQuery writes in a
// query.
TEST(EscapeURLText, EncodesWhatCannotBeSentAsIs) {
  EXPECT_EQ(escapeURLText("http://h/api/v1/projects/my project"), "http://h/api/v1/projects/my%20project");
  EXPECT_EQ(escapeURLText("http://h/a%2Fb/c%zz"), "http://h/a%2Fb/c%25zz");
  EXPECT_EQ(escapeURLText("http://h/x?a=b&c=d:e@f"), "http://h/x?a=b&c=d:e@f");
  EXPECT_EQ(escapeURLText("http://h/x#frag"), "http://h/x");
  EXPECT_EQ(escapeURLText("http://h"), "http://h");
}

TEST(RequestOptions, TimeLimitsAndLaterOnesWin) {
  using namespace std::chrono;
  // No options and a default RequestParams both mean 120 seconds. A negative limit stands for "no
  // limit" and is turned into a year, so the code that uses the timeout gets a positive number in
  // either case.
  EXPECT_EQ(HTTPClient::readOptions({}).timeout, seconds(120));
  EXPECT_EQ(HTTPClient::readOptions({RequestParams{}}).timeout, seconds(120));
  EXPECT_EQ(HTTPClient::readOptions({RequestParams{false, seconds(-1), {}}}).timeout, hours(24 * 365));
  EXPECT_EQ(HTTPClient::readOptions({RequestParams{false, milliseconds(300), {}}}).timeout, milliseconds(300));
  // Options apply from left to right. RequestParams overwrites the earlier true with its own
  // false, and the second QueryEntries replaces the first instead of adding to it, so only b=2 is
  // left. The redirect choice is optional: an explicit false differs from not set.
  auto p = HTTPClient::readOptions(
      {QueryEntries{{"a", "1"}}, true, RequestParams{false, seconds(5), false}, QueryEntries{{"b", "2"}}});
  EXPECT_FALSE(p.ignorePrefix);  // the RequestParams came after the bool
  EXPECT_EQ(p.query, (QueryEntries{{"b", "2"}}));
  EXPECT_EQ(p.redirect, std::optional<bool>(false));
  EXPECT_TRUE(HTTPClient::readOptions({RequestParams{}, true}).ignorePrefix);
}

// A 401 or 403 shows the status line and ignores the body; a 401 without a status line and any 404
// row get fixed texts. The other codes take "error" from a JSON body, joined to "detailed_error"
// with " - " when that is a string too. If "error" is empty or not a string, the trimmed body is
// shown whole, and a blank body falls back to the status line.
TEST(HTTPErrorMessages, FollowTheStatusAndBody) {
  struct Case {
    int code;
    const char *status, *body, *want;
  } cases[] = {
      {401, "401 Unauthorized", R"({"error":"x"})", "401 Unauthorized"},
      {401, "", "", "invalid username or password"},
      {403, "403 Forbidden", R"({"error":"x"})", "403 Forbidden"},
      {404, "404 Not Found", R"({"error":"x"})", "invalid endpoint or API call"},
      {500, "500 Internal Server Error", R"({"error":"E","detailed_error":"D"})", "E - D"},
      {500, "500 Internal Server Error", R"({"error":"E"})", "E"},
      {500, "500 Internal Server Error", R"({"error":"E","detailed_error":7})", "E"},
      {502, "502 Bad Gateway", "  plain text\n\t", "plain text"},
      {500, "500 Internal Server Error", "", "500 Internal Server Error"},
      {500, "500 Internal Server Error", " \n", "500 Internal Server Error"},
      {500, "500 Internal Server Error", R"({"error":12})", R"({"error":12})"},
      {500, "500 Internal Server Error", R"({"error":""})", R"({"error":""})"},
      {201, "201 Created", R"({"id":"x"})", R"({"id":"x"})"},
  };
  for (const auto& c : cases) {
    auto e = httpErrorFromReply(c.code, c.status, c.body);
    EXPECT_EQ(e.Message, c.want) << c.code << " " << c.body;
    EXPECT_EQ(e.StatusCode, c.code);
    // The status code has to survive the trip through the general Error type, since that is how a
    // caller gets from an error back to the code.
    auto back = HTTPError::from(e.toError());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->StatusCode, c.code);
    EXPECT_EQ(e.toError().message(), c.want);
  }
  // An Error that was not made from a reply has no status code, so from() gives nothing and the
  // caller can tell the two kinds apart.
  EXPECT_FALSE(HTTPError::from(Error("Get \"u\": redirect")));
}

// The first letter and each letter after a dash are upper case, the rest lower case. A name with a
// space in it is not a valid header name and is left as it is.
TEST(HeaderKeys, AreCanonical) {
  EXPECT_EQ(canonicalHeaderKey("x-csrf-token-ab12c"), "X-Csrf-Token-Ab12c");
  EXPECT_EQ(canonicalHeaderKey("X-CSRF-Token-ABCDE"), "X-Csrf-Token-Abcde");
  EXPECT_EQ(canonicalHeaderKey("content-TYPE"), "Content-Type");
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
  Header h;
  // Both spellings land under one key, which then holds two values; headerGet, itself indifferent
  // to case, returns the first.
  headerAdd(h, "set-cookie", "a=1");
  headerAdd(h, "Set-Cookie", "b=2");
  headerSet(h, "authorization", "Bearer t");
  EXPECT_EQ(headerGet(h, "SET-COOKIE"), "a=1");
  // Names to mask match in any case, and each value gets its own mask, so the output still shows
  // that there were two cookies.
  EXPECT_EQ(headerToString(h, {"Authorization", "set-cookie"}),
            "map[Authorization:[[MASKED]] Set-Cookie:[[MASKED] [MASKED]]]");
  EXPECT_EQ(headerToString(h), "map[Authorization:[Bearer t] Set-Cookie:[a=1 b=2]]");
}

// "data" is masked when its object also has a "key", whether the value is a string or a whole
// object. Without a "key" beside it, "data" is only searched further: the list [1,2] stays, and
// under "metadata" just the authorization text is hidden. A body with nothing to mask keeps its
// original spacing.
TEST(BodyMasks, HideSecretValuesOnly) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {R"({"token":"abc","name":"n"})", R"({"token":"[MASKED]","name":"n"})"},
      {R"({"data":[{"key":"K","data":"s3"},{"key":"L","data":{"x":1}}],"page":1})",
       R"({"data":[{"key":"K","data":"[MASKED]"},{"key":"L","data":"[MASKED]"}],"page":1})"},
      {R"({"type":"event:secret-add","data":{"key":"K","data":"v"}})",
       R"({"type":"event:secret-add","data":{"key":"K","data":"[MASKED]"}})"},
      {R"([{"private_key":"-----BEGIN"},{"image_access_tokens":[{"jwt":"eyJ"}]}])",
       R"([{"private_key":"[MASKED]"},{"image_access_tokens":[{"jwt":"[MASKED]"}]}])"},
      {R"({"metadata":{"data":{"specfile_authorization":"Basic dTpw","revision":"main"}}})",
       R"({"metadata":{"data":{"specfile_authorization":"[MASKED]","revision":"main"}}})"},
      {R"({"data":[1,2],"total_entries":2})", R"({"data":[1,2],"total_entries":2})"},
      {R"({ "name" : "kept as written" })", R"({ "name" : "kept as written" })"},
      {"token=abc", "token=abc"},
      {R"({"token":"cut)", R"({"token":"cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecretsInBody(c.in), c.want) << c.in;
}

// Exactly 500 bytes pass unchanged. The marker is added after the cut, so 600 bytes come out as
// 500 plus 11.
TEST(BodyTrace, TruncatesAfter500Bytes) {
  std::string small(20, 'a'), big(600, 'b');
  EXPECT_EQ(truncatedBody(small), small);
  EXPECT_EQ(truncatedBody(std::string(500, 'c')), std::string(500, 'c'));
  EXPECT_EQ(truncatedBody(big), std::string(500, 'b') + " ...[TRUNC]");
}

TEST(CookieFile, RoundTripsAndRejectsWhatItCannotRead) {
  // The quote in the second value checks that encoding escapes it and decoding restores it.
  std::vector<Cookie> cs{{"vn-sid", "abcdef"}, {"CSRF-Token-abcde", "t\"q"}};
  auto back = decodeCookieFile(encodeCookieFile(cs));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cs);
  // An empty list is a valid file with no cookies, unlike an empty text, which has no value at
  // all.
  EXPECT_TRUE(decodeCookieFile("[]").has_value());
  // One bad entry rejects the file as a whole: a missing value, a name that is a number, or an
  // element that is not an object.
  for (const char* bad : {"", "not json", "{}", R"([{"name":"a"}])", R"([{"name":1,"value":"v"}])", "[1]"})
    EXPECT_FALSE(decodeCookieFile(bad).has_value()) << bad;
}

TEST(CookieSelection, PicksWhatWouldBeSentToTheURL) {
  URLParts u{"https", "factory.example.com", 443, "/"};
  // Tab-separated fields in the cookie format of libcurl: domain, whether subdomains match, path,
  // secure, expiry in seconds, name, value. The "#HttpOnly_" prefix belongs to the entry and does
  // not make it a comment. An expiry of 0 marks a session cookie, which does not run out.
  std::vector<std::string> lines{
      "factory.example.com\tFALSE\t/\tFALSE\t0\tvn-sid\ts1",
      "#HttpOnly_factory.example.com\tFALSE\t/\tTRUE\t0\tCSRF-Token-s1\tc1",
      ".example.com\tTRUE\t/\tFALSE\t0\twide\tw",
      "other.example.com\tFALSE\t/\tFALSE\t0\tother\to",
      "factory.example.com\tFALSE\t/api\tFALSE\t0\tdeeper\td",
      "factory.example.com\tFALSE\t/\tFALSE\t1000\texpired\te",
      "factory.example.com\tFALSE\t/\tFALSE\t99999999999\tlater\tl",
  };
  // With the clock at 2000, the expiry of 1000 has passed and 99999999999 has not. "other" fails
  // on the host and "deeper" on the path, as /api does not cover "/"; "wide" matches through its
  // parent domain.
  auto got = cookiesForURL(lines, u, 2000);
  std::vector<Cookie> want{{"vn-sid", "s1"}, {"CSRF-Token-s1", "c1"}, {"wide", "w"}, {"later", "l"}};
  EXPECT_EQ(got, want);
  u.scheme = "http";
  got = cookiesForURL(lines, u, 2000);
  EXPECT_EQ(got.size(), 3u);  // the secure one stays back
  // The cookie's path is the directory of the URL's path, so /a/b gives /a. The line is for this
  // host only and lasts for the session.
  EXPECT_EQ(cookieEngineLine(URLParts{"http", "127.0.0.1", 80, "/a/b"}, {"n", "v"}),
            "127.0.0.1\tFALSE\t/a\tFALSE\t0\tn\tv");
}

// Scheme and host are lowered, a missing port comes from the scheme and a missing path becomes
// "/". IPv6 brackets are removed from the host, and the query is not part of the path.
TEST(TransferURL, LowerCaseHostDefaultPortAndPath) {
  auto u = parseURL("HTTPS://Factory.Example");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "factory.example");
  EXPECT_EQ(u->port, 443);
  EXPECT_EQ(u->path, "/");
  u = parseURL("http://[::1]:8080/api/v1?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/api/v1");
  // 65535 is the highest port, so this is the first value out of range.
  EXPECT_EQ(parseURL("http://h:65536").error().message(),
            R"(parse "http://h:65536": invalid port ":65536" after host)");
  EXPECT_EQ(parseURL("h:80").error().message(), R"(parse "h:80": missing protocol scheme)");
}

// Only the part before the first semicolon counts; outer spaces and the quotes around the value
// are removed. Text without "=" or with an empty name is no cookie.
TEST(SetCookie, NameAndValue) {
  EXPECT_EQ(parseSetCookie("vn-sid=abc; Path=/; HttpOnly"), (Cookie{"vn-sid", "abc"}));
  EXPECT_EQ(parseSetCookie(" a = \"q\" "), (Cookie{"a", "q"}));
  EXPECT_EQ(parseSetCookie("novalue"), std::nullopt);
  EXPECT_EQ(parseSetCookie("=v"), std::nullopt);
}

// Names match in any case. An unknown name also gives level 0, the same as "panic" and "fatal", so
// a caller must look at the error and not at the number.
TEST(LogLevels, ByName) {
  struct Case {
    const char* name;
    int want;
    bool err;
  } cases[] = {{"panic", 0, false}, {"FATAL", 0, false}, {"error", 1, false}, {"Warn", 2, false}, {"warning", 2, false},
               {"info", 3, false},  {"debug", 4, false}, {"TRACE", 5, false}, {"loud", 0, true}};
  for (const auto& c : cases) {
    auto [lvl, err] = HTTPClient::_setLogLevel(c.name);
    EXPECT_EQ(lvl, c.want) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.err) << c.name;
    if (c.err) {
      EXPECT_EQ(err.message(), "unknown level");
    }
  }
}

// Below one second a duration has a single unit, with a fraction where needed: 12500 ns is
// "12.5µs". From a minute up the smaller units are written even when zero, as in "2h0m0s".
TEST(Misc, DurationsBaseNamesLoopback) {
  using namespace std::chrono;
  EXPECT_EQ(durationText(nanoseconds(0)), "0s");
  EXPECT_EQ(durationText(nanoseconds(850)), "850ns");
  EXPECT_EQ(durationText(nanoseconds(12500)), "12.5µs");
  EXPECT_EQ(durationText(microseconds(3250)), "3.25ms");
  EXPECT_EQ(durationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(durationText(seconds(123) + milliseconds(500)), "2m3.5s");
  EXPECT_EQ(durationText(hours(2)), "2h0m0s");
  EXPECT_EQ(baseName("a/b/c.txt"), "c.txt");
  // Trailing slashes are dropped before the last element is taken; an empty path gives "." and one
  // of slashes alone gives "/".
  EXPECT_EQ(baseName("a/b/"), "b");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("///"), "/");
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.3.4.5", "::1", "[::1]", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  // "localhost" must be the whole name: as the first label of a longer one it can be any machine.
  for (const char* h : {"10.0.0.1", "example.com", "localhost.example.com", "::2"})
    EXPECT_FALSE(isLoopbackHost(h)) << h;
}

}  // namespace
}  // namespace vn::vnhttp
