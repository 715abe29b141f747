#include "core/safetext.h"

#include <string>

#include <gtest/gtest.h>

#include "core/gofmt.h"

namespace vn {
namespace {

using namespace std::string_literals;

TEST(EscapeControls, ShowsC0ButTabAndLineFeedDelAndC1) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J", "\\x1b[2J"},
      {"over\rwrite", "over\\x0dwrite"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"\v\f\b", "\\x0b\\x0c\\x08"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\x9b2J"},  // U+009B as UTF-8
      {"stray \x9b"
       "2J",
       "stray \x9b"
       "2J"},                                    // a lone byte is no C1 to a UTF-8 terminal
      {"nbsp\xc2\xa0 é ›", "nbsp\xc2\xa0 é ›"},  // U+00A0, é and U+203A (…\x80\xba) are text
      {"latin1 \xe9t\xff", "latin1 \xe9t\xff"},  // stray bytes above 0x9f are kept
      {"cut \xe2\x80", "cut \xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << goQuote(c.in);
    EXPECT_EQ(hasControls(c.in), c.in != c.want) << goQuote(c.in);
  }
}

TEST(JsonWithoutControls, KeepsTheValueAndValidJson) {
  EXPECT_EQ(jsonWithoutControls(R"({"a":"x"})"), R"({"a":"x"})");
  EXPECT_EQ(jsonWithoutControls("{\"a\":\"\x7f\xc2\x9b\xc3\xa9\"}"), R"({"a":"\u007f\u009bé"})");
}

TEST(PrintableAscii, RefusesAnyByteOutsideSpaceToTildeWherever) {
  EXPECT_TRUE(printableAscii(""));
  // Every length around the eight-byte steps, with each edge byte at every position.
  for (size_t n = 1; n <= 19; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (unsigned char good : {0x20, 0x7e, 0x61}) {
        std::string s(n, 'k');
        s[at] = static_cast<char>(good);
        EXPECT_TRUE(printableAscii(s)) << n << " " << at << " " << int(good);
      }
      for (unsigned char bad : {0x00, 0x09, 0x0a, 0x1f, 0x7f, 0x80, 0x9b, 0xc3, 0xfe, 0xff}) {
        std::string s(n, 'k');
        s[at] = static_cast<char>(bad);
        EXPECT_FALSE(printableAscii(s)) << n << " " << at << " " << int(bad);
      }
    }
  }
}

TEST(QuoteAtMost, CutsAfterTheLimitInCharactersAndCountsTheBytesLeft) {
  EXPECT_EQ(quoteAtMost("abcdef", 6), "abcdef");
  EXPECT_EQ(quoteAtMost("abcdefgh", 6), "abcdef… (2 more bytes)");
  // Characters, not bytes: the cut never splits a UTF-8 sequence.
  EXPECT_EQ(quoteAtMost("ééééé", 3), "ééé… (4 more bytes)");
  EXPECT_EQ(quoteAtMost("\xff\xff\xff\xff", 2), "\xff\xff… (2 more bytes)");
  EXPECT_EQ(quoteAtMost("ééé", 3), "ééé");  // 6 bytes, 3 characters: nothing left out
  std::string big(20 << 20, 'x');
  EXPECT_EQ(quoteAtMost(big), std::string(4096, 'x') + "… (20967424 more bytes)");
}

TEST(MaskUserInfo, HidesUserAndPasswordOfEveryAddress) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"GET https://f.example/api", "GET https://f.example/api"},
      {"GET https://bob:s3cret@f.example/api/v1", "GET https://[MASKED]@f.example/api/v1"},
      {"url http://tok@127.0.0.1:8080?x=a@b", "url http://[MASKED]@127.0.0.1:8080?x=a@b"},
      {"\"wss://u:p@h/socket.io/\" and https://a:b@c", "\"wss://[MASKED]@h/socket.io/\" and https://[MASKED]@c"},
      {"mail bob@example.com, not an address: ://x@y", "mail bob@example.com, not an address: ://x@y"},
      {"https://u:p:q@@h/x", "https://[MASKED]@h/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskUserInfo(c.in), c.want) << c.in;
}

TEST(GoQuote, QuotesC1AsCodePoints) {
  EXPECT_EQ(goQuote("a\xc2\x9b"
                    "b\x7f"),
            R"("a\u009bb\x7f")");
}

}  // namespace
}  // namespace vn
