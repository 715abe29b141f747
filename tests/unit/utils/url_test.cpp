/*
 * Checks how parseURL takes a URL apart and which texts it refuses. The parts are read back as
 * fields, and hostPort() and portOrDefault() are derived from them. Parsing is lenient about an
 * absent host and a port number that is too large, and leaves those to its caller.
 */
#include <gtest/gtest.h>

#include "utils/url.h"

namespace vn::utils {
namespace {

TEST(ParseURL, SplitsEveryPartAsWritten) {
  // Only the scheme is changed, to lower case. The host keeps its capital H and "%20" is not
  // decoded.
  auto u = parseURL("HTTPS://user:pw@Host.example:8443/a/b%20c?x=1&y#frag");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "Host.example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b%20c");
  EXPECT_TRUE(u->hasQuery);
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->hostPort(), "Host.example:8443");

  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* hostPort;
    // The port as a number: the written one, else 80 or 443 by scheme, else 0 for a scheme without
    // a known port. It is -1 when the written port is above 65535, as with 70000, although the
    // text of the port is kept.
    int portOrDefault;
  } cases[] = {
      {"http://[::1]:9000/x", "::1", "9000", "[::1]:9000", 9000},
      {"https://[fe80::1]", "fe80::1", "", "[fe80::1]", 443},
      {"http://host:", "host", "", "host", 80},
      {"ws://h?EIO=3", "h", "", "h", 80},
      {"wss://h", "h", "", "h", 443},
      {"ftp://h", "h", "", "h", 0},
      {"http://h:70000", "h", "70000", "h:70000", -1},
      {"http://", "", "", "", 80},  // no host is the caller's to refuse
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = parseURL(c.url);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->hostPort(), c.hostPort);
    EXPECT_EQ(p->portOrDefault(), c.portOrDefault);
  }
}

TEST(ParseURL, RefusalsNameTheText) {
  // The message is compared whole, as it quotes the input and names the offending piece. "1x"
  // cannot be a scheme because a scheme starts with a letter, so that text is judged as a path.
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"host:8080", R"(parse "host:8080": missing protocol scheme)"},
      {"://host", R"(parse "://host": missing protocol scheme)"},
      {"1x://host", R"(parse "1x://host": first path segment in URL cannot contain colon)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://h:80a/x", R"(parse "http://h:80a/x": invalid port ":80a" after host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://ho st", R"(parse "http://ho st": invalid character " " in host name)"},
      {"http://h%zz", R"(parse "http://h%zz": invalid URL escape "%zz")"},
      {"http://h\x01", R"(parse "http://h\x01": invalid control character in URL)"},  // shown escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = parseURL(c.url);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vn::utils
