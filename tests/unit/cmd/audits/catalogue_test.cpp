// What the audit and download code computes without the factory: the flattened catalogue, the
// request built from it, the stored default settings, and the local names of result files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/applications/files.h"
#include "cmd/audits/audits.h"
#include "cmd/builds/downloads.h"
#include "vnapiv1/codec_text.h"

namespace vn::cmd {
namespace {

vnapiv1::AuditStruct catalogue(const std::string& text) {
  vnapiv1::AuditStruct c;
  EXPECT_FALSE(vnapiv1::fromJsonText(text, c));
  return c;
}

const char* const kCatalogue = R"({"audit": [
  {"type": "code", "entry": {"category": "security", "tools": [
    {"language": "c", "tools": [{"name": "flawfinder", "summary": "s1", "version": "2"}, {"name": "cppcheck", "summary": "s2", "version": "3"}]},
    {"language": "python", "tools": [{"name": "bandit", "summary": "s3", "version": "1"}]}]}},
  {"type": "broken", "entry": ["not", "an", "entry"]},
  {"type": "license", "entry": {"category": "compliance", "tools": [{"language": "any", "tools": [{"name": "cppcheck", "summary": "s4", "version": "0"}]}]}}
]})";

TEST(AuditCatalogue, FlattenedInOrderAndAnUnreadableItemGivesNothing) {
  auto rows = convertToFlatAuditStruct(catalogue(kCatalogue).Audit);
  std::vector<std::vector<std::string>> got;
  for (const auto& r : rows) got.push_back({r.AuditType, r.AuditCategory, r.Language, r.Name, r.Summary, r.Version});
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"code", "security", "c", "flawfinder", "s1", "2"},
                                                        {"code", "security", "c", "cppcheck", "s2", "3"},
                                                        {"code", "security", "python", "bandit", "s3", "1"},
                                                        {"license", "compliance", "any", "cppcheck", "s4", "0"}}));
}

TEST(AuditCatalogue, RequestEntryKeysInOrderListsNeverNullFirstTypeAndExactNames) {
  const auto c = catalogue(kCatalogue);
  struct Case {
    std::string tool;
    std::vector<std::string> options, excludes;
    std::string body;  // empty: refused
  } cases[] = {
      {"cppcheck", {}, {}, R"([{"type":"code","entry":{"excludes":[],"options":[],"tools":["cppcheck"]}}])"},
      {"bandit",
       {"-r", "a,b"},
       {"x.py"},
       R"([{"type":"code","entry":{"excludes":["x.py"],"options":["-r","a,b"],"tools":["bandit"]}}])"},
      {"CppCheck", {}, {}, ""},
      {"nothere", {}, {}, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tool);
    auto got = prepareToolsRequest(c, k.tool, k.options, k.excludes);
    if (k.body.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(),
                "the following audit tool is not available in the velnora factory: \"" + k.tool + "\"");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(vnapiv1::toJsonText(*got), k.body);
  }
}

TEST(AuditCatalogue, StoredSettingsFirstToolAllOptionsAndExcludes) {
  struct Case {
    std::string stored;
    std::string tool;
    std::vector<std::string> options, excludes;
    bool fails = false;
  } cases[] = {
      {"", "", {}, {}},
      {R"({"audit":[{"type":"code","entry":{"arch":"x86_64","tools":["a","b"],"options":["o1"],"excludes":["e1"]}},)"
       R"({"type":"code","entry":{"tools":["c"],"options":["o2","o3"],"excludes":["e2"]}}]})",
       "a",
       {"o1", "o2", "o3"},
       {"e1", "e2"}},
      {R"({"audit":[{"type":"code","entry":{"options":["o"]}}]})", "", {"o"}, {}},
      {"not json", "", {}, {}, true},
      {R"({"audit":[{"type":"code","entry":"text"}]})", "", {}, {}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    auto got = convertAppAuditsToolsToStrSlices(k.stored);
    ASSERT_EQ(!got, k.fails);
    if (k.fails) continue;
    EXPECT_EQ(got->tool, k.tool);
    EXPECT_EQ(got->options, k.options);
    EXPECT_EQ(got->excludes, k.excludes);
  }
}

TEST(ResultFiles, OneDirectoryPerLabelAndPlainLocalNames) {
  for (auto [label, dir] : std::vector<std::pair<std::string, std::string>>{{"build x86_64", "build_x86_64"},
                                                                            {"../x", ".._x"},
                                                                            {"", "_"},
                                                                            {".", "_."},
                                                                            {"..", "_.."},
                                                                            {"a/b c", "a_b_c"}}) {
    EXPECT_EQ(subtaskDirName(label), dir) << label;
  }
  struct Case {
    std::string name, url, local;  // url empty: refused
  } cases[] = {
      {"build.log", "http://h/t/build.log", "build.log"},
      {"rpms/x.rpm", "http://h/t/rpms/x.rpm", "x.rpm"},
      {"a b?c#d%20.log", "http://h/t/a%20b%3Fc%23d%2520.log", "a b?c#d%20.log"},
      {"..", "", ""},
      {"a/..", "", ""},
      {"x/.", "", ""},
      {"dir/", "", ""},
      {"", "", ""},
      {"bad\nname", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = resultFileOf("http://h/t", k.name);
    ASSERT_EQ(bool(got), !k.url.empty());
    if (!got) continue;
    EXPECT_EQ(got->url, k.url);
    EXPECT_EQ(got->name, k.local);
  }
}

TEST(ResultFiles, ExecuteBitsAsTheUmaskAllows) {
  EXPECT_EQ(executableMode(0644, 022), 0755u);
  EXPECT_EQ(executableMode(0600, 077), 0700u);
  EXPECT_EQ(executableMode(0640, 027), 0750u);
  EXPECT_EQ(executableMode(0755, 0), 0755u | 0111u);
}

}  // namespace
}  // namespace vn::cmd
