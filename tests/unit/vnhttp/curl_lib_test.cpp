// libcurl opened at run time: the errors that name the library, and one table per process.
#include "vnhttp/curl_lib.h"

#include <gtest/gtest.h>

namespace vn::vnhttp::curl {
namespace {

TEST(CurlLib, ErrorsNameTheLibraryAndWhatFailed) {
  auto missing = open("libvn-no-such-curl.so.4");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(
      "the HTTP client cannot be used: libvn-no-such-curl.so.4 cannot be loaded (libvn-no-such-curl.so.4: "))
      << missing.error().message();

  // A library that loads but is not libcurl.
  auto other = open("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "the HTTP client cannot be used: libz.so.1 has no curl_global_init (a newer libcurl is needed)");
}

TEST(CurlLib, LoadedOnceWithEveryFunction) {
  auto a = load();
  ASSERT_TRUE(a) << a.error().message();
  auto b = load();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  const Api& api = **a;
  EXPECT_TRUE(api.global_init && api.easy_init && api.easy_setopt && api.easy_perform && api.url_get &&
              api.share_init && api.free);
  CURL* h = api.easy_init();
  ASSERT_NE(h, nullptr);
  api.easy_cleanup(h);
}

}  // namespace
}  // namespace vn::vnhttp::curl
