// What the client keeps of what a server sends: replies in memory up to 64 MiB, downloads
// without limit, and a bounded set of cookies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_factory.h"
#include "vnhttp/client.h"

namespace vn::vnhttp {
namespace {

namespace fs = std::filesystem;

// Repeated names are merged first, then the oldest are cut until the limit holds. Pinned names
// count towards the limit but are not cut: with limit 2 and "sid" pinned, one place is left and
// the newest, "c", gets it. If the pinned alone exceed the limit, the result does too, as in the
// last row.
TEST(LatestCookies, OneValuePerNameTheMostRecentAndThePinned) {
  using V = std::vector<Cookie>;
  struct Case {
    const char* name;
    V in;
    size_t limit;
    std::vector<std::string> pinned;
    V want;
  } cases[] = {
      {"nothing to cut", {{"a", "1"}, {"b", "2"}}, 5, {}, {{"a", "1"}, {"b", "2"}}},
      {"a name set again moves to its last place with its last value",
       {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       5,
       {},
       {{"b", "2"}, {"a", "3"}}},
      {"the oldest go first", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, 2, {}, {{"c", "3"}, {"d", "4"}}},
      {"pinned names stay at their place, whatever their age",
       {{"sid", "s"}, {"a", "1"}, {"b", "2"}, {"c", "3"}},
       2,
       {"sid"},
       {{"sid", "s"}, {"c", "3"}}},
      {"a pinned name that is not there takes no room", {{"a", "1"}, {"b", "2"}}, 1, {"sid"}, {{"b", "2"}}},
      {"no room left beside the pinned",
       {{"sid", "s"}, {"csrf", "c"}, {"a", "1"}},
       1,
       {"sid", "csrf"},
       {{"sid", "s"}, {"csrf", "c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(latestCookies(c.in, c.limit, c.pinned), c.want) << c.name;

  // 100000 entries over 50000 names, so each name is set twice and only its second value may
  // survive. The kept ones run from 99800 to 99999, which ties these checks to a limit of 200:
  // changing kMaxStoredCookies means changing the expected front.
  V many;
  for (int i = 0; i < 100000; ++i) many.push_back({"n" + std::to_string(i % 50000), std::to_string(i)});
  auto kept = latestCookies(many, kMaxStoredCookies);
  ASSERT_EQ(kept.size(), kMaxStoredCookies);
  EXPECT_EQ(kept.front(), (Cookie{"n49800", "99800"}));
  EXPECT_EQ(kept.back(), (Cookie{"n49999", "99999"}));
}

// One fake factory process serves the whole suite, as starting it for each test would be slow.
// SetUp resets it and makes a new client, so no test depends on what an earlier one left behind.
class LimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new testing::FakeFactory(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    fake_->reset();
    HTTPClientConfig c;
    c.URLPrefix = "/api/v1";
    c.HeaderClientKeyName = "vn-sid";
    c.CsrfDisable = true;
    c.HeaderAPIKeyName = "Authorization";
    c.Apikey = "Bearer vn-test-token";
    auto r = HTTPNewClient(fake_->url(), c);
    ASSERT_FALSE(r.err);
    cli_ = r.client;
  }
  static testing::FakeFactory* fake_;
  std::shared_ptr<HTTPClient> cli_;
};
testing::FakeFactory* LimitsTest::fake_ = nullptr;

// 104857600 bytes, well over the limit of 67108864, so one size serves both the refused reply and
// the accepted download.
constexpr int64_t kBig = int64_t{100} << 20;

TEST_F(LimitsTest, ARepliesReadIntoMemoryStopsAt64MiB) {
  fake_->hostile({{"method", "GET"}, {"path", "/api/v1/big"}, {"hugeBody", kBig}, {"times", 1}});
  std::string body;
  auto [res, err] = cli_->_HTTPRequest("GET", "/big", {}, &body);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "Get \"" + fake_->url() + "/api/v1/big\": reply too large (more than 64 MiB)");
  // The caller gets no partial body along with the error, so a cut reply cannot be taken for a
  // complete one.
  EXPECT_TRUE(body.empty());
}

// The same reply that fails in memory must arrive in full here, because a download goes to the
// file and is not held to the memory limit.
TEST_F(LimitsTest, ADownloadStreamsPastTheLimit) {
  fake_->hostile({{"method", "GET"}, {"path", "/api/v1/big"}, {"hugeBody", kBig}, {"times", 1}});
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = fs::temp_directory_path() / ("vnhttp-limits-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto [status, err] = cli_->DownloadFile("/big", (dir / "big.bin").string(), false, "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir / "big.bin")), kBig);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vn::vnhttp
