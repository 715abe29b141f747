// The text reader against the tree reader at the edges: texts that the text reader must leave
// to the tree, and texts it reads itself, give the record and error that the tree gives.
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "vnapiv1/codec_impl.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::vnapiv1 {
namespace {

// Whether the text reader reads text into a copy of v by itself, without the tree.
template <class T>
bool keptByTextReader(std::string_view text, T v) {
  detail::DecodeCtx c;
  struct Job {
    T& v;
    detail::DecodeCtx& c;
  } job{v, c};
  // Only the verdict matters here. The record was passed by value, so whatever the read does to it
  // is thrown away and the caller's record stays as it was.
  bool kept = detail::readDocument(
      text,
      [](detail::TextReader& in, void* a) { detail::readText(in, static_cast<Job*>(a)->v, static_cast<Job*>(a)->c); },
      &job);
  // Reaching the end of the text is not enough. Once an error has been recorded and keys have come
  // out of table order, the text's order may not give the tree's result, so the text counts as
  // left to the tree. Either condition alone is fine: out-of-order keys without an error are kept,
  // and so is an error with the keys in order.
  return kept && !(c.errors && c.unordered);
}

// Gives depth opening brackets and as many closing ones, so nested(2) is "[[]]". The cases put it
// inside an object, which adds a level: nested(999) makes 1000 levels and is kept, nested(1000)
// makes 1001 and is not.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(TextCodec, GivesTheTreesRecordAndErrorAndLeavesToItWhatOnlyItReads) {
  // The kept field says which reader settles the text, not whether decoding succeeds: "error in
  // order" is kept although its slug is a number.
  struct Case {
    std::string name, text;
    bool kept;
  } cases[] = {
      {"plain record", R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","slug":"a","nb_apps":3})", true},
      {"keys out of order, no error", R"({"nb_apps":3,"slug":"a"})", true},
      {"keys out of order and an error", R"({"nb_apps":3,"slug":5,"name":"n","id":"bad"})", false},
      {"error in order", R"({"slug":5,"name":"n","user_creator_id":"bad","pseudo_creator":"p"})", true},
      {"repeated key, last one null", R"({"slug":"a","slug":null})", false},
      {"repeated map key", R"({"nb_rpms_per_arch":{"x":1,"x":"bad","y":2}})", false},
      {"escaped key", R"({"sl\u0075g":"a","n\u0061me":"b"})", true},
      {"lone surrogates", R"({"name":"\ud800x\udc00","description":"\ud83d\ude00\ud83d"})", true},
      {"invalid UTF-8", "{\"name\":\"a\xff\xc0\x80z\"}", false},
      {"raw control character", "{\"name\":\"a\x01\"}", false},
      {"depth at the limit", R"({"x":)" + nested(999) + "}", true},
      {"depth past the limit", R"({"slug":"a","x":)" + nested(1000) + "}", false},
      {"syntax error after decoded fields", R"({"slug":"a","x":[1,]})", false},
      {"bad atom in an unknown field", R"({"slug":"a","x":[tru]})", false},
      // Passing over a string followed by a colon, simdjson would take it for a key.
      {"colon after a string value", R"({"slug":"a":"b"}})", false},
      {"colon after an unread string", R"({"x":"a":"b"}})", false},
      {"colon after a string inside", R"({"parent":{"slug":"a":"b"}},"name":"n"})", false},
      {"colon after a string in a list", R"({"distros":["a":"b"]]})", false},
      {"colon after a number", R"({"nb_apps":1:2}})", false},
      {"trailing text", R"({"slug":"a"} x)", false},
      {"trailing bracket", R"({"slug":"a"}])", false},
      {"unclosed", R"({"slug":"a","arches":[)", false},
      {"byte order mark", "\xef\xbb\xbf{\"slug\":\"a\"}", false},
      {"lone scalar", R"("a project")", false},
      {"null", "null", false},
      {"empty", "", false},
      {"integer beyond 64 bits", R"({"coverage":18446744073709551616,"nb_apps":18446744073709551616})", true},
      {"unsigned beyond int64", R"({"nb_apps":9223372036854775808})", true},
      {"minus zero", R"({"nb_apps":-0,"coverage":-0.0})", true},
      {"float into an integer", R"({"nb_apps":-0.0})", true},
      {"float overflow", R"({"coverage":1e400})", false},
      {"float underflow", R"({"coverage":1e-400})", false},
      {"32-bit float overflow", R"({"coverage":1e39})", true},
      {"bad numbers", R"({"nb_apps":01})", false},
      {"time of the wrong kind", R"({"slug":"s","created_at":[1,{"a":2}],"name":"never"})", true},
      {"failure, then a key the table puts before it",
       R"({"slug":"s","updated_at":"bad","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", false},
      {"failure, then a key the table puts after it", R"({"slug":"s","updated_at":"bad","name":"never"})", true},
      {"failed key given again", R"({"slug":"s","user_creator_id":"bad","user_creator_id":null})", false},
      {"failure inside, then a key of earlier order", R"({"parent":{"id":"bad"},"slug":"read by the tree"})", false},
      {"any-JSON value with repeated keys", R"({"parent":{"sub_type":{"a":1,"b":2,"a":{"c":[]}}}})", true},
      {"list of the wrong kind", R"({"arches":{"id":"x"},"environments":[1,null,{"name":"e"}]})", true},
      {"null in lists and optional record", R"({"distros":[null,{"slug":"d"}],"parent":null})", true},
  };
  // A starting record that already has values. It shows whether both readers treat absent keys,
  // nulls and partly read texts alike when there is something to preserve or overwrite, which an
  // empty record could not reveal.
  VNProject filled;
  ASSERT_FALSE(fromJsonText(R"({"slug":"held","name":"held","nb_rpms_per_arch":{"x":9},"arches":[{"id":"a"}],)"
                            R"("parent":{"slug":"p"}})",
                            filled));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const VNProject& start : {VNProject{}, filled}) {
      // Decoding works in place, so each reader gets its own copy of the same start.
      VNProject a = start, b = start;
      Error ea = fromJsonText(c.text, a);
      Error eb = detail::fromJsonTextViaTree(c.text, b);
      EXPECT_EQ(ea.message(), eb.message());
      // Compares success itself as well, since equal messages alone would not tell an error with
      // an empty message from no error.
      EXPECT_EQ(!ea, !eb);
      // Compared after failures too: the fields filled before an error must be the same whichever
      // reader ran.
      EXPECT_EQ(toJsonText(a), toJsonText(b));
      EXPECT_EQ(keptByTextReader(c.text, start), c.kept);
    }
  }
}

TEST(TextCodec, AFailureInAMapLeavesTheRestToTheTree) {
  // The tree holds a repeated key once, with its last value: here one that does not fail.
  const std::string text = R"({"overrides":{"6ba7b810-9dad-11d1-80b4-00c04fd430c8":{"prj_distro_id":"bad"},)"
                           R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8":{"prj_distro_slug":"f"}}})";
  VNApplicationFull a, b;
  // The first value under the repeated key fails on its bad id, before the reader can know that a
  // later value replaces it. That is why it must give the text up rather than report the error.
  EXPECT_FALSE(keptByTextReader(text, a));
  Error ea = fromJsonText(text, a);
  EXPECT_FALSE(ea) << ea.message();
  EXPECT_FALSE(detail::fromJsonTextViaTree(text, b));
  EXPECT_EQ(toJsonText(a), toJsonText(b));
  // Equal texts would also result if both records had lost the entry. This pins the surviving
  // value to that of the second occurrence.
  EXPECT_EQ(a.Overrides.begin()->second.PrjDistroSlug, "f");
}

TEST(TextCodec, ReadsEscapesAndNumbersAsTheTreeDoes) {
  VNProject p;
  ASSERT_FALSE(fromJsonText(
      R"({"name":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000","description":"\ud800\ud800\udc00","nb_apps":-12})",
      p));
  EXPECT_EQ(p.Name, std::string("\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") + std::string(1, '\0'));
  EXPECT_EQ(p.Description, "\xef\xbf\xbd\xf0\x90\x80\x80");
  EXPECT_EQ(p.NbApps, -12);
  // 1e21 exceeds the largest 64-bit integer, about 9.2e18. The message names the record and field,
  // and shows the number as re-rendered, 1e+21, not as typed.
  Error e = fromJsonText(R"({"nb_apps":1e21})", p);
  EXPECT_EQ(e.message(), "json: cannot decode number 1e+21 into VNProject.nb_apps (integer)");
  VNObjParent o;
  ASSERT_FALSE(fromJsonText(R"({"sub_type":[-1,18446744073709551615,18446744073709551616,0.5,-0,"\u003c"]})", o));
  // 18446744073709551615 is 2^64-1 and still fits an unsigned integer. One more becomes a
  // floating-point number, printed with its shortest digits and padded with zeros. Minus zero
  // comes out as 0, and the decoded "<" is escaped again on output.
  EXPECT_EQ(o.SubType.toCompactText(), R"([-1,18446744073709551615,18446744073709552000,0.5,0,"\u003c"])");
  // In nlohmann::json is_number_integer is true for unsigned values as well, so the second test is
  // needed to show that -1 is held as signed.
  EXPECT_TRUE(o.SubType.get()[0].is_number_integer() && !o.SubType.get()[0].is_number_unsigned());
  EXPECT_TRUE(o.SubType.get()[1].is_number_unsigned());
  EXPECT_TRUE(o.SubType.get()[2].is_number_float());
}

TEST(TextCodec, FileTextIsTheTreesFileText) {
  VNProjectFull p;
  // Mixes the shapes whose layout could differ between the two writers: empty lists, a map with
  // keys out of order, and empty containers deep inside an any-JSON value.
  ASSERT_FALSE(fromJsonText(R"({"slug":"s","arches":[],"nb_rpms_per_arch":{"b":1,"a":2},"environments":[{"name":"e"}],)"
                            R"("parent":{"sub_type":{"k":[1,{"x":[]},{}]}},"dep_projects":[]})",
                            p));
  EXPECT_EQ(toFileJsonText(p), toFileJson(toJson(p)));
  // Spelled out literally, so a change made to both writers at once is still noticed: one tab per
  // level, a space after the colon and no newline at the end.
  EXPECT_EQ(toFileJsonText(VNInheritance{}),
            "{\n\t\"id\": \"00000000-0000-0000-0000-000000000000\",\n\t\"priority\": 0\n}");
  // A list that was never set and a list set to empty are distinct states, written as null and [].
  EXPECT_EQ(toFileJsonText(List<VNArch>{}), "null");
  EXPECT_EQ(toFileJsonText(List<VNArch>(std::vector<VNArch>{})), "[]");
}

}  // namespace
}  // namespace vn::vnapiv1
