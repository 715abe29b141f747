#include <gtest/gtest.h>

#include <string>

#include "vnconnect/vn_connect.h"

namespace vn::vnconnect {
namespace {

// Whatever alias a hand-edited record holds, its cookie file is one name in the cookies
// directory; a plain alias keeps the name it always had.
TEST(CookieFilePath, StaysInTheCookiesDirectory) {
  struct Case {
    std::string alias, file;
  } cases[] = {
      {"default", "default_cookie_file.gb"},
      {"100%", "100%_cookie_file.gb"},
      {"../../../x", "..%2F..%2F..%2Fx_cookie_file.gb"},
      {"/etc/passwd", "%2Fetc%2Fpasswd_cookie_file.gb"},
      {std::string("a\0/b", 4), "a%00%2Fb_cookie_file.gb"},
      {"a%2Fb/", "a%252Fb%2F_cookie_file.gb"},
      {"..", ".._cookie_file.gb"},
      {"", "_cookie_file.gb"},
  };
  for (const auto& c : cases) EXPECT_EQ(cookieFilePath("/h/", c.alias), "/h/cookies/" + c.file) << c.alias;
}

}  // namespace
}  // namespace vn::vnconnect
