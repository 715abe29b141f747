#include "core/time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vn {
namespace {

// Runs the test body with TZ set, restoring the previous zone afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Time, ZeroValue) {
  Time t;
  EXPECT_TRUE(t.isZero());
  EXPECT_EQ(t.toRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(t.toString(), "0001-01-01 00:00:00 +0000 UTC");
  auto p = Time::parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->isZero());
  EXPECT_EQ(*p, t);
}

TEST(Time, ParsesAndWritesRfc3339KeepingTheOffset) {
  ZoneGuard utc("UTC0");
  struct Case {
    const char* in;
    const char* rfc;
    const char* display;
  } cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", "2024-01-02 03:04:05 +0000 UTC"},
      {"2024-01-02T03:04:05.123456789Z", "2024-01-02T03:04:05.123456789Z", "2024-01-02 03:04:05.123456789 +0000 UTC"},
      {"2024-01-02T03:04:05.500Z", "2024-01-02T03:04:05.5Z", "2024-01-02 03:04:05.5 +0000 UTC"},
      {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05Z", "2024-01-02 03:04:05 +0000 UTC"},
      {"2024-01-02T03:04:05.1234567891234Z", "2024-01-02T03:04:05.123456789Z",
       "2024-01-02 03:04:05.123456789 +0000 UTC"},
      {"2024-01-02T03:04:05+02:00", "2024-01-02T03:04:05+02:00", "2024-01-02 03:04:05 +0200 +0200"},
      {"2024-01-02T03:04:05.25-07:30", "2024-01-02T03:04:05.25-07:30", "2024-01-02 03:04:05.25 -0730 -0730"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z", "2024-01-02 03:04:05 +0000 UTC"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z", "2024-02-29 23:59:59 +0000 UTC"},
      {"0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00+01:00", "0001-01-01 00:00:00 +0100 +0100"},
      {"0000-03-01T00:00:00Z", "0000-03-01T00:00:00Z", "0000-03-01 00:00:00 +0000 UTC"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59",
       "9999-12-31 23:59:59.999999999 -2359 -2359"},
  };
  for (const auto& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->toRFC3339(), c.rfc) << c.in;
    EXPECT_EQ(t->toString(), c.display) << c.in;
    EXPECT_EQ(fmt::format("{}", *t), c.display);
  }
  auto plus2 = *Time::parseRFC3339("2024-01-02T03:04:05+02:00");
  auto utcSame = *Time::parseRFC3339("2024-01-02T01:04:05Z");
  EXPECT_TRUE(plus2.equal(utcSame));
  EXPECT_FALSE(plus2 == utcSame);  // same instant, other zone
  EXPECT_EQ(plus2.unixSeconds(), 1704157445);
  EXPECT_FALSE(Time::parseRFC3339("0001-01-01T00:00:00+01:00")->isZero());
}

TEST(Time, RefusesTextsThatAreNotRfc3339) {
  for (const char* bad : {"",
                          "2024-01-02",
                          "2024-01-02T03:04:05",
                          "2024-01-02t03:04:05Z",
                          "2024-01-02 03:04:05Z",
                          "2024-13-02T03:04:05Z",
                          "2024-00-02T03:04:05Z",
                          "2023-02-29T03:04:05Z",
                          "2024-04-31T03:04:05Z",
                          "2024-01-02T24:00:00Z",
                          "2024-01-02T03:60:05Z",
                          "2024-01-02T03:04:60Z",
                          "2024-01-02T03:04:05+2:00",
                          "2024-01-02T03:04:05+24:00",
                          "2024-01-02T03:04:05+02:60",
                          "2024-01-02T03:04:05+0200",
                          "2024-01-02T03:04:05.Z",
                          "2024-01-02T03:04:05Zjunk",
                          " 2024-01-02T03:04:05Z",
                          "2024-01-02T03:04:05z",
                          "+024-01-02T03:04:05Z",
                          "2024-1-02T03:04:05Z"}) {
    auto t = Time::parseRFC3339(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_NE(t.error().message().find("not an RFC 3339 time"), std::string::npos);
  }
}

TEST(Time, AnOffsetOfTheLocalZoneTakesItsName) {
  ZoneGuard paris("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Time::parseRFC3339("2024-07-01T12:00:00+02:00")->toString(), "2024-07-01 12:00:00 +0200 CEST");
  EXPECT_EQ(Time::parseRFC3339("2024-01-01T12:00:00+01:00")->toString(), "2024-01-01 12:00:00 +0100 CET");
  // Not the local offset at that date: no name.
  EXPECT_EQ(Time::parseRFC3339("2024-01-01T12:00:00+02:00")->toString(), "2024-01-01 12:00:00 +0200 +0200");
  EXPECT_EQ(Time::parseRFC3339("2024-01-01T12:00:00+00:00")->toString(), "2024-01-01 12:00:00 +0000 +0000");
  // Z is always UTC, and the JSON form does not depend on the name.
  EXPECT_EQ(Time::parseRFC3339("2024-07-01T12:00:00Z")->toString(), "2024-07-01 12:00:00 +0000 UTC");
  EXPECT_EQ(Time::parseRFC3339("2024-07-01T12:00:00+02:00")->toRFC3339(), "2024-07-01T12:00:00+02:00");
}

TEST(Time, UnixInstantsAndCivilFields) {
  EXPECT_EQ(Time::fromUnix(0).toRFC3339(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Time::fromUnix(-1).toRFC3339(), "1969-12-31T23:59:59Z");
  EXPECT_EQ(Time::fromUnix(0, -1).toRFC3339(), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Time::fromUnix(951782400).toRFC3339(), "2000-02-29T00:00:00Z");
  auto c = Time::parseRFC3339("2024-01-02T03:04:05.5-01:00")->civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 2);
  EXPECT_EQ(c.hour, 3);
  EXPECT_EQ(c.nanosecond, 500000000);
  EXPECT_TRUE(Time::fromUnix(1).after(Time::fromUnix(0, 999999999)));
  EXPECT_TRUE(Time().before(Time::fromUnix(0)));
  auto now = Time::now();
  EXPECT_TRUE(now.after(*Time::parseRFC3339("2020-01-01T00:00:00Z")));
}

}  // namespace
}  // namespace vn
