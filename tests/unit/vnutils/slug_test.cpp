/*
 * Checks how a slug and a display name are derived from each other, checked against a pattern and,
 * on request, made unique. A given slug wins and the name is filled in from it if missing;
 * otherwise the slug is built from the name. The simple entry point is tested with a table, the
 * extended one with its own callback, separator and pattern.
 */
#include <gtest/gtest.h>

#include "vnutils/id_uuid_slug.h"

namespace vn::vnutils {
namespace {

struct SlugCase {
  const char* slug;
  const char* name;
  const char* wantSlug;
  // Null means the name is not checked in that row.
  const char* wantName;
  const char* wantErr;  // "" for success
};

TEST(CheckAndSetSlug, Table) {
  const char* invalid = "invalid slug, must contains only lowercase characters, numbers, dashes";
  // Accents are split off and dropped, letters lowered, and runs of replaced characters become one
  // dash: "100€ price" gives "100-price". Dashes at the ends stay, as in "-a-b-". "ß" has no
  // accent to split off, so it remains and fails the pattern. A failed row returns the rejected
  // slug, with an empty name. Going the other way, "hello-world" becomes "Hello world", with only
  // the first letter raised.
  const SlugCase cases[] = {
      {"", "\u00c9lan Vital!", "elan-vital-", "\u00c9lan Vital!", ""},
      {"", "E\u0301lan", "elan", "E\u0301lan", ""},  // decomposed accent
      {"", "  Hello   World \t", "hello-world", "Hello   World", ""},
      {"", "my_app.beta", "my-app-beta", "my_app.beta", ""},
      {"", "100\u20ac price", "100-price", "100\u20ac price", ""},
      {"", "\u00c0\u00c9\u00ce\u00d5\u00dc \u00e7a", "aeiou-ca", "\u00c0\u00c9\u00ce\u00d5\u00dc \u00e7a", ""},
      {"", "a@b|c*d$e#f+g%h\"i'j!k?l,m;n:o<p>q~r/s\\t{u}v(w)x[y]z",
       "a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v-w-x-y-z", nullptr, ""},
      {"", "--a__b--", "-a-b-", "--a__b--", ""},
      {"", "\u0130stanbul", "istanbul", "\u0130stanbul", ""},
      {"Hello World", "", "hello-world", "Hello world", ""},
      {"my-slug", "Given Name", "my-slug", "Given Name", ""},
      {"  ", "Only Name", "only-name", "Only Name", ""},
      {"\u00e9t\u00e9-2024", "", "ete-2024", "Ete 2024", ""},
      {"", "Tom & Jerry", "tom-&-jerry", "", invalid},
      {"", "stra\u00dfe", "stra\u00dfe", "", invalid},
      {"", "a=b", "a=b", "", invalid},
      {"", "a\tb", "a\tb", "", invalid},
      {"", "caf\u00e9^", "cafe^", "", invalid},
      {"", "\u65e5\u672c", "\u65e5\u672c", "", invalid},
      {"", "", "", "", "at least name or slug must be set"},
      {" \t", "\u3000 ", "", "", "at least name or slug must be set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("slug=") + c.slug + " name=" + c.name);
    SlugResult r = CheckAndSetSlug(c.slug, c.name, false);
    EXPECT_EQ(r.err.message(), c.wantErr);
    EXPECT_EQ(r.slug, c.wantSlug);
    if (c.wantName) {
      EXPECT_EQ(r.name, c.wantName);
    }
  }
}

// The byte 0xff cannot occur in UTF-8, so the transformation itself fails, before there is a slug
// to return.
TEST(CheckAndSetSlug, InvalidUtf8CannotBeTransformed) {
  SlugResult r = CheckAndSetSlug("", "bad\xff", false);
  EXPECT_TRUE(r.err.message().starts_with("cannot transform name to slug: ")) << r.err.message();
  EXPECT_TRUE(r.slug.empty());
}

TEST(CheckAndSetUniqueSlugExt, UniquenessCallback) {
  std::vector<std::string> calls;
  // Records each slug it is asked about, so the end of the test can tell when it was called. The
  // result joins both extra arguments to the slug, which shows that they arrive in order and with
  // their types.
  UniqueSlugFn unique = [&](const std::string& s, const std::vector<std::any>& args) -> Result<std::string> {
    calls.push_back(s);
    EXPECT_EQ(args.size(), 2u);
    if (s == "taken") return fail("boom");
    return s + "-" + std::to_string(std::any_cast<int>(args.at(0))) + std::any_cast<std::string>(args.at(1));
  };
  auto run = [&](const char* slug, const char* name, bool force) {
    return CheckAndSetUniqueSlugExt(slug, name, force, defaultSlugReplacedChars(), unique, kDefaultSlugSeparator,
                                    kDefaultSlugPattern, kDefaultSlugError, {std::any(7), std::any(std::string("x"))});
  };

  // 7 and "x" are the extra arguments, hence "my-app-7x". The name was given, so it does not
  // follow the suffix.
  SlugResult r = run("", "My App", false);  // built from the name: made unique
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.slug, "my-app-7x");
  EXPECT_EQ(r.name, "My App");

  r = run("given", "", false);  // a slug of the user's own stays as it is
  EXPECT_EQ(r.slug, "given");
  EXPECT_EQ(r.name, "Given");

  // With force, a slug given by the user goes through the callback too.
  r = run("given", "", true);
  EXPECT_EQ(r.slug, "given-7x");
  EXPECT_EQ(r.name, "Given 7x");  // the name follows the unique slug

  // The callback's own "boom" is replaced by a general message, and both results are empty, even
  // though a name was given.
  r = run("taken", "Name", true);
  EXPECT_EQ(r.err.message(), "cannot build a unique slug");
  EXPECT_TRUE(r.slug.empty());
  EXPECT_TRUE(r.name.empty());

  r = run("", "bad&", false);  // the pattern fails first: the callback is not asked
  EXPECT_TRUE(r.err);
  // Five runs but three calls: the unforced "given" and the rejected "bad&" did not reach the
  // callback.
  EXPECT_EQ(calls, (std::vector<std::string>{"my-app", "given", "taken"}));
}

TEST(CheckAndSetUniqueSlugExt, OwnSeparatorCharactersAndPattern) {
  // A null callback skips the uniqueness step. Letters are lowered before the pattern is applied,
  // or "A.B C" would fail "^[a-z_]+$".
  SlugResult r = CheckAndSetUniqueSlugExt("", "A.B C", false, {".", " "}, nullptr, "_", "^[a-z_]+$", "bad");
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.slug, "a_b_c");

  // "([" does not compile, and that must not be reported with the text meant for a slug that fails
  // to match.
  r = CheckAndSetUniqueSlugExt("x", "", false, {}, nullptr, "-", "([", "unused");
  EXPECT_TRUE(r.err) << "an invalid pattern gives the regular-expression error";
  EXPECT_NE(r.err.message(), "unused");
}

// Category Mn holds the marks that sit on a letter without taking width, such as the accent left
// when "é" is decomposed. Spacing marks take up room of their own and are a different category.
TEST(NonSpacingMark, CategoryMn) {
  EXPECT_TRUE(isNonSpacingMark(0x0301));   // combining acute accent
  EXPECT_TRUE(isNonSpacingMark(0x0308));   // combining diaeresis
  EXPECT_FALSE(isNonSpacingMark(0x0903));  // a spacing mark (Mc)
  EXPECT_FALSE(isNonSpacingMark('e'));
}

}  // namespace
}  // namespace vn::vnutils
