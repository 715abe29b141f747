/*
 * Checks the text helpers one by one with fixed inputs: URL ports, letter case, line search,
 * visible width, number parsing and trimming. Much of the input is deliberately odd, such as bytes
 * that are not UTF-8, cut sequences and numbers just past a limit. Helpers that can fail return
 * either a value or an error, so the tests look at has_value() before they read one of them.
 */
#include <gtest/gtest.h>

#include "core/ascii.h"
#include "utils/text.h"

namespace vn::utils {
namespace {

TEST(GetURLPort, Table) {
  struct Case {
    const char* url;
    const char* port;
  };
  const Case cases[] = {
      {"10.0.0.5:8080", "8080"},
      {"https://factory.example:443", "443"},
      {"http://factory.example:8080/api/v1", "8080"},
      {"factory.example", ""},
      {"http://factory.example/api/v1", ""},
      {"http://user:pw@host:81/x", "81"},
      {"[::1]:9000", "9000"},
      {"http://[::1]/", ""},
      {"HTTP://host:82", ""},  // the scheme test is case-exact: "http://" is put in front again
      {"host:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = GetURLPort(c.url);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(*p, c.port);
  }
}

TEST(GetURLPort, UnparsableURLsGiveTheParseError) {
  for (const char* u :
       {"host:80a", "http://host:abc/", "http://[::1", "http://ho st:80", "http://host\x01:80", "http://ho%zzst"}) {
    SCOPED_TRACE(u);
    auto p = GetURLPort(u);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().message().starts_with("parse \"")) << p.error().message();
  }
  EXPECT_EQ(GetURLPort("h:x").error().message(), "parse \"http://h:x\": invalid port \":x\" after host");
}

TEST(LetterCase, AsciiHelpersLeaveUnicodeAloneAndTheUnicodeOneLowersIt) {
  // The ASCII helper changes only A to Z. The bytes c3 89 pass through untouched while the T
  // between them becomes t.
  EXPECT_EQ(toLowerAscii("VN_Env \xc3\x89T\xc3\x89"), "vn_env \xc3\x89t\xc3\x89");  // ÉTÉ keeps its É
  EXPECT_EQ(toUpperAscii("token-storage \xc3\xa9"), "TOKEN-STORAGE \xc3\xa9");
  EXPECT_TRUE(equalFoldAscii("Content-Type", "content-TYPE"));
  // É and é differ only in case, but not within ASCII, so they count as different.
  EXPECT_FALSE(equalFoldAscii("\xc3\x89", "\xc3\xa9"));
  EXPECT_EQ(toLowerUnicode("\xc3\x89T\xc3\x89 \xce\xa3"), "\xc3\xa9t\xc3\xa9 \xcf\x83");  // ÉTÉ Σ -> été σ
  EXPECT_EQ(toLowerUnicode("A\xff\xc3"), "a\xff\xc3");  // bytes that are not UTF-8 stay
}

TEST(ExtractLineWithPrefix, FirstMatchingLineWithoutLineEnd) {
  // A later match, here "b=2", is not looked at.
  EXPECT_EQ(ExtractLineWithPrefix("a\r\nb=1\r\nb=2", "b="), "b=1");
  EXPECT_EQ(ExtractLineWithPrefix("a\nb=1\r\n", "b="), "b=1");
  EXPECT_EQ(ExtractLineWithPrefix("a\r\nb=1\r\nb=2", "c="), "");
  // A line feed alone ends a line as well: the lines here are "x\rb=1" and "b=2\r". The lone
  // carriage return starts no new line, so "b=1" is not at a line start, and the one at the very
  // end is kept.
  EXPECT_EQ(ExtractLineWithPrefix("x\rb=1\nb=2\r", "b="), "b=2\r");  // only CR LF pairs are line ends
  EXPECT_EQ(ExtractLineWithPrefix("", "b="), "");
}

TEST(CountVisibleCharacters, EscapesAreNotCounted) {
  // Only O and K count. The colour sequence before them and the reset after them add nothing.
  EXPECT_EQ(CountVisibleCharacters("\x1b[0032mOK\x1b[0000m"), 2u);
  EXPECT_EQ(CountVisibleCharacters("\x1b[38;5;208mwarn\x1b[0000m"), 4u);
  EXPECT_EQ(CountVisibleCharacters("\x1b[2A\x1b[Kdone"), 4u);
  EXPECT_EQ(CountVisibleCharacters("\xc3\xa9t\xc3\xa9"), 3u);  // été
  // The literal is in two pieces because "\xfeb" would be read as one longer hex escape. The four
  // counted are a, ff, fe and b.
  EXPECT_EQ(CountVisibleCharacters("a\xff\xfe"
                                   "b"),
            4u);                                       // invalid bytes count one each
  EXPECT_EQ(CountVisibleCharacters("\xe2\x82"), 2u);   // a cut sequence too
  EXPECT_EQ(CountVisibleCharacters("\x1b[?25l"), 6u);  // not an escape of the counted form
  EXPECT_EQ(CountVisibleCharacters(""), 0u);
}

TEST(GetValuesSortedByIntKeyFromMap, NumericOrder) {
  // Ordered as text, "10" would come before "2"; as numbers the order is 1, 2, 10.
  auto v = GetValuesSortedByIntKeyFromMap({{"10", "x"}, {"2", "y"}, {"1", "z"}});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<std::string>{"z", "y", "x"}));

  // A sign is part of the number: "+4" is read as 4 and comes after 0.
  v = GetValuesSortedByIntKeyFromMap({{"-3", "neg"}, {"+4", "plus"}, {"0", "zero"}});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<std::string>{"neg", "zero", "plus"}));

  v = GetValuesSortedByIntKeyFromMap({});
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->empty());
}

TEST(GetValuesSortedByIntKeyFromMap, KeysOfTheSameNumberKeepTheirValues) {
  // "07" and "7" are both the number 7: neither value is lost, and the order is fixed.
  auto v = GetValuesSortedByIntKeyFromMap({{"7", "seven"}, {"07", "zero-seven"}, {"3", "three"}});
  ASSERT_TRUE(v.has_value());
  // Equal numbers fall back to the text of the key, and "07" is before "7".
  EXPECT_EQ(*v, (std::vector<std::string>{"three", "zero-seven", "seven"}));

  v = GetValuesSortedByIntKeyFromMap({{"07", "only"}});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<std::string>{"only"}));
}

TEST(GetValuesSortedByIntKeyFromMap, NonIntegerKeyFails) {
  // The last key has twenty digits and is beyond 64 bits. A leading space is refused too, not
  // skipped.
  for (const char* bad : {"x", "1.5", "", " 1", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    // A good key stands next to the bad one: a single bad key fails the whole call, with no
    // partial list.
    auto v = GetValuesSortedByIntKeyFromMap({{"1", "a"}, {bad, "b"}});
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().message().find(std::string("\"") + bad + "\""), std::string::npos) << v.error().message();
  }
}

TEST(ParseDecimalInt, LimitsAndSyntax) {
  EXPECT_EQ(*parseDecimalInt("9223372036854775807"), INT64_MAX);
  // The magnitude of the lowest value is one more than the highest, so it cannot be read as a
  // positive number first and negated afterwards.
  EXPECT_EQ(*parseDecimalInt("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimalInt("9223372036854775808").error().message(),
            "parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(parseDecimalInt("+").error().message(), "parsing \"+\": invalid syntax");
  EXPECT_EQ(parseDecimalInt("1_0").error().message(), "parsing \"1_0\": invalid syntax");
}

TEST(TrimUnicodeSpace, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimUnicodeSpace(" \t\n\v\f\rabc\r\n"), "abc");
  // The space between a and b stays, because only the two ends are trimmed.
  EXPECT_EQ(trimUnicodeSpace("\u3000\u00a0a b\u2029\u0085"), "a b");
  EXPECT_EQ(trimUnicodeSpace("\u200babc"), "\u200babc");  // zero-width space is not white space
  // The byte ff is not white space, so trimming stops at once on both sides and the spaces behind
  // it stay.
  EXPECT_EQ(trimUnicodeSpace("\xff abc \xff"), "\xff abc \xff");
  EXPECT_EQ(trimUnicodeSpace("  \u3000 "), "");
}

}  // namespace
}  // namespace vn::utils
