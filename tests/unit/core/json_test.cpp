#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vn {
namespace {

TEST(GoJsonFloat, WritesNumbersAsTheFactoryEncoderDoes) {
  struct Case {
    double v;
    int bits;
    const char* want;
  } cases[] = {
      {0, 64, "0"},
      {-0.0, 64, "-0"},
      {1, 64, "1"},
      {3, 64, "3"},
      {-1.5, 64, "-1.5"},
      {0.1, 64, "0.1"},
      {123456789.123, 64, "123456789.123"},
      {1e20, 64, "100000000000000000000"},
      {4611686018427387904.0, 64, "4611686018427388000"},  // shortest digits, then zeros
      {1e21, 64, "1e+21"},
      {1.5e300, 64, "1.5e+300"},
      {1e-6, 64, "0.000001"},
      {1e-7, 64, "1e-7"},
      {-1.5e-7, 64, "-1.5e-7"},
      {1e-10, 64, "1e-10"},
      {2.5e-300, 64, "2.5e-300"},
      {std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308"},
      {static_cast<double>(12.3f), 64, "12.300000190734863"},
      {12.3f, 32, "12.3"},
      {0.1f, 32, "0.1"},
      {16777216.0f, 32, "16777216"},
      {1e10f, 32, "10000000000"},
      {1e-7f, 32, "1e-7"},
      {std::numeric_limits<float>::max(), 32, "3.4028235e+38"},
      {std::nan(""), 64, "null"},
      {INFINITY, 64, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(goJsonFloat(c.v, c.bits), c.want) << c.v << "/" << c.bits;
}

TEST(FormatFloat, GoPrintForms) {
  struct Case {
    double v;
    char fmt;
    int bits;
    const char* want;
  } cases[] = {
      {12.3f, 'g', 32, "12.3"},
      {static_cast<double>(0.1f), 'g', 64, "0.10000000149011612"},
      {0, 'g', 64, "0"},
      {100, 'g', 64, "100"},
      {123456, 'g', 64, "123456"},
      {1e6, 'g', 64, "1e+06"},
      {1234567, 'g', 64, "1.234567e+06"},
      {0.0001, 'g', 64, "0.0001"},
      {0.00001, 'g', 64, "1e-05"},
      {1e21, 'g', 64, "1e+21"},
      {1234.5, 'e', 64, "1.2345e+03"},
      {0, 'e', 64, "0e+00"},
      {1e21, 'f', 64, "1000000000000000000000"},
      {0.000015, 'f', 64, "0.000015"},
      {-INFINITY, 'g', 64, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.v, c.fmt, c.bits), c.want) << c.v << " " << c.fmt;
}

TEST(JsonWriter, FloatsInTreesUseTheGoForms) {
  ojson v = {{"a", 3.0}, {"b", float32AsJsonNumber(12.3f)}, {"c", 1e-7}, {"d", 1e21}, {"e", std::nan("")}};
  EXPECT_EQ(toCompactJson(v), R"({"a":3,"b":12.3,"c":1e-7,"d":1e+21,"e":null})");
  EXPECT_EQ(toFileJson(v), "{\n\t\"a\": 3,\n\t\"b\": 12.3,\n\t\"c\": 1e-7,\n\t\"d\": 1e+21,\n\t\"e\": null\n}");
}

// Without floats, the texts are exactly those of nlohmann's dump with the HTML-safe escapes,
// invalid UTF-8 included: the writer keeps the behaviour the rest of the program relies on.
template <class J>
J randomTree(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto randomText = [&]() {
    static const char* pieces[] = {"a",
                                   "Z",
                                   " ",
                                   "\"",
                                   "\\",
                                   "/",
                                   "<",
                                   ">",
                                   "&",
                                   "\n",
                                   "\t",
                                   "\b",
                                   "\f",
                                   "\r",
                                   "\x01",
                                   "\x1f",
                                   "\x7f",
                                   "\xc3\xa9",
                                   "\xe2\x80\xa8",
                                   "\xe2\x80\xa9",
                                   "\xe2\x82\xac",
                                   "\xf0\x9f\x98\x80",
                                   "\xff",
                                   "\xc3",
                                   "\xe2\x82",
                                   "\xed\xa0\x80",
                                   "\xc0\xaf",
                                   "\x80"};
    std::string s;
    int n = pick(8);
    for (int i = 0; i < n; ++i) s += pieces[pick(sizeof pieces / sizeof *pieces)];
    return s;
  };
  int kind = depth > 3 ? pick(5) : pick(7);
  switch (kind) {
    case 0:
      return J(nullptr);
    case 1:
      return J(pick(2) == 1);
    case 2:
      return J(static_cast<std::int64_t>(rng()) - (1LL << 31));
    case 3:
      return J(std::numeric_limits<std::uint64_t>::max() - pick(3));
    case 4:
      return J(randomText());
    case 5: {
      J a = J::array();
      for (int i = pick(4); i > 0; --i) a.push_back(randomTree<J>(rng, depth + 1));
      return a;
    }
    default: {
      J o = J::object();
      for (int i = pick(4); i > 0; --i) o[randomText()] = randomTree<J>(rng, depth + 1);
      return o;
    }
  }
}

TEST(JsonWriter, MatchesTheEarlierTextsWhenThereAreNoFloats) {
  std::mt19937 rng(42);
  for (int i = 0; i < 3000; ++i) {
    auto o = randomTree<ojson>(rng, 0);
    auto rep = nlohmann::detail::error_handler_t::replace;
    ASSERT_EQ(toCompactJson(o), escapeHtmlInJson(o.dump(-1, ' ', false, rep))) << i;
    ASSERT_EQ(toFileJson(o), escapeHtmlInJson(o.dump(1, '\t', false, rep))) << i;
    auto s = randomTree<nlohmann::json>(rng, 0);
    ASSERT_EQ(toCompactJson(s), escapeHtmlInJson(s.dump(-1, ' ', false, rep))) << i;
  }
}

TEST(ParseJson, KeepsKeyOrderAndReportsSyntaxErrors) {
  auto v = parseJson(R"({"z":1,"a":[true,null,"x"],"m":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(toCompactJson(*v), R"({"z":1,"a":[true,null,"x"],"m":{}})");
  auto u = parseJsonUnordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(u);
  EXPECT_EQ(toCompactJson(*u), R"({"a":2,"z":1})");

  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "\xff", "\"\x01\"", "1e400"}) {
    auto r = parseJson(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message().rfind("invalid JSON text: ", 0), 0u) << r.error().message();
  }
}

TEST(ParseJson, ReplacesInvalidTextLikeTheFactoryEncoder) {
  struct Case {
    const char* in;
    const char* want;  // the decoded string
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x82"
       "A\"",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A"},                                                         // one replacement per byte
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\"\\ud800\"", "\xef\xbf\xbd"},
      {"\"\\udc00x\"", "\xef\xbf\xbdx"},
      {"\"\\ud800\\u0041\"",
       "\xef\xbf\xbd"
       "A"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"\"\\\\ud800\"", "\\ud800"},  // an escaped backslash, not an escape
      {"\"caf\xc3\xa9 \xe2\x82\xac\"", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    auto v = parseJson(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.in;
  }
  auto k = parseJson("{\"k\xff\":\"v\"}");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->contains("k\xef\xbf\xbd"));
}

TEST(ParseJson, RefusesNestingBeyondTheLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
  };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, '[', ']')));
  auto deep = parseJson(nested(kMaxJsonDepth + 1, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "invalid JSON text: exceeded max depth");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parseJson(objects));
  // Brackets inside strings do not nest.
  EXPECT_TRUE(parseJson("[\"" + std::string(5000, '[') + "\"]"));
}

}  // namespace
}  // namespace vn
