/*
 * Runs the version check over a table of version, max and min strings and compares either its
 * yes/no answer or the exact error text. The rows fix the maximum as exclusive and the minimum as
 * inclusive: 2.0.0 fails a max of 2.0.0, while 1.4.2+build7 meets a min of 1.4.2.
 */
#include <gtest/gtest.h>

#include "vnutils/version.h"

namespace vn::vnutils {
namespace {

TEST(CheckVersionCompatibility, Table) {
  struct Case {
    const char* version;
    const char* max;
    const char* min;
    bool compatible;
    const char* err;  // "" for none
  };
  // Parts compare as numbers, so 1.10.0 is above a max of 1.9.0 although it sorts lower as text. A
  // version over its max is answered before the min is parsed: 3.0.0 with not.a.version as min
  // gives false, not an error.
  const Case cases[] = {
      {"1.4.2+build7", "2.0.0", "1.4.2", true, ""},
      {"2.0.0", "2.0.0", "", false, ""},
      {"1.99.99", "2.0.0", "", true, ""},
      {"1.10.0", "1.9.0", "", false, ""},
      {"1.9.0", "1.10.0", "", true, ""},
      {"1.2", "", "1.2.0", true, ""},
      {"1", "", "1.0.1", false, ""},
      {"1.4.1", "", "1.4.2", false, ""},
      {"1.4.2", "", "", true, ""},
      {"3.0.0", "2.0.0", "not.a.version", false, ""},
      {"1.2.3.4", "", "", false, "parsing \"3.4\": invalid syntax"},
      {"1.x.0", "", "", false, "parsing \"x\": invalid syntax"},
      {"", "2.0.0", "", false, "parsing \"\": invalid syntax"},
      {"1.0.0", "2.0", "", false, "invalid max version, must be form of x.y.z"},
      {"1.0.0", "2.0.0.0", "", false, "invalid max version, must be form of x.y.z"},
      {"1.0.0", "", "1", false, "invalid min version, must be form of x.y.z"},
      {"1.0.0", "2.a.0", "", false, "parsing \"a\": invalid syntax"},
      {"1.0.0", "2.0.0+x", "", false, "parsing \"0+x\": invalid syntax"},
      {"-1.0.0", "", "0.0.0", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " max=" + c.max + " min=" + c.min);
    auto r = CheckVersionCompatibility(c.version, c.max, c.min);
    if (*c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.compatible);
    }
  }
}

}  // namespace
}  // namespace vn::vnutils
