#include "core/uuid.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace vn {
namespace {

TEST(UUID, ParsesTheCanonicalFormInEitherCase) {
  auto u = UUID::parse("6BA7B810-9dad-11D1-80b4-00c04fd430c8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->toString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(u->bytes()[0], 0x6b);
  EXPECT_EQ(u->bytes()[15], 0xc8);
  EXPECT_FALSE(u->isNil());
  EXPECT_EQ(fmt::format("{}", *u), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

TEST(UUID, RefusesOtherTexts) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b8109dad11d180b400c04fd430c8", "invalid UUID length: 32"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"+ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "invalid UUID length: 38"},
  };
  for (const auto& c : cases) {
    auto u = UUID::parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.err) << c.in;
  }
}

TEST(UUID, ZeroValueComparisonAndHashing) {
  UUID zero;
  EXPECT_TRUE(zero.isNil());
  EXPECT_EQ(zero, UUID::nil());
  EXPECT_EQ(zero.toString(), "00000000-0000-0000-0000-000000000000");
  auto a = *UUID::parse("00000000-0000-0000-0000-000000000001");
  auto b = *UUID::parse("10000000-0000-0000-0000-000000000000");
  EXPECT_LT(zero, a);
  EXPECT_LT(a, b);  // byte order, which is also the order of the texts
  EXPECT_NE(a, b);
  std::unordered_set<UUID> set{a, b, *UUID::parse("00000000-0000-0000-0000-000000000001")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(std::hash<UUID>{}(a), std::hash<UUID>{}(b));
}

}  // namespace
}  // namespace vn
