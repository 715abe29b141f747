// Every fixture record decodes into a fresh record and encodes back to the same bytes: key order,
// embedded keys, nulls, empty lists and objects, nested lists and any-JSON values all survive.
// From its text, the record is read by the text reader itself (no detour through the tree) and
// written straight to the same compact and file texts as its tree.
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "vnapiv1/codec_impl.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::vnapiv1 {
namespace {

// Holds what one pass over one text yields. The two pairs of texts come from the same decoded
// record, so a mismatch within a pair points at a writer, not at the reader.
struct TextResult {
  bool kept = false;  // the text reader read the text without handing it to the tree
  Error err;
  std::string compact, file;          // the record written straight to text
  std::string treeCompact, treeFile;  // the same through its tree
};

// Hides the record type behind plain functions, so that unrelated record types fit in one map. The
// first two return the record's compact text together with the decoding error.
struct Codecs {
  std::function<std::pair<std::string, Error>(const ojson&)> ordered;
  std::function<std::pair<std::string, Error>(const nlohmann::json&)> sorted;
  std::function<TextResult(std::string_view)> text;
};

template <class T>
TextResult readByTextReader(std::string_view text) {
  // Value-initialised for every call, so a field the reader misses shows up in the output instead
  // of keeping a value from an earlier record.
  T v{};
  detail::DecodeCtx c;
  // The callback receives its state through a single untyped pointer, so record and context travel
  // together. Both are held by reference, which lets the read fill the locals above.
  struct Job {
    T& v;
    detail::DecodeCtx& c;
  } job{v, c};
  TextResult r;
  r.kept = detail::readDocument(
      text,
      [](detail::TextReader& in, void* a) { detail::readText(in, static_cast<Job*>(a)->v, static_cast<Job*>(a)->c); },
      &job);
  // Taken after the read, since the context gathers errors while the fields are decoded. The texts
  // below are produced even when the read failed; the caller judges that by kept and err.
  r.err = c.result();
  r.compact = toJsonText(v);
  r.file = toFileJsonText(v);
  r.treeCompact = toCompactJson(toJson(v));
  r.treeFile = toFileJson(toJson(v));
  return r;
}

// The two lambdas look alike but take different tree types, and the argument type selects the
// fromJson overload. Each decodes into a new T and encodes it even when decoding reported an
// error, so the caller has to check both halves of the pair.
template <class T>
Codecs codecsOf() {
  return {[](const ojson& j) {
            T v{};
            Error e = fromJson(j, v);
            return std::pair{toJsonText(v), e};
          },
          [](const nlohmann::json& j) {
            T v{};
            Error e = fromJson(j, v);
            return std::pair{toJsonText(v), e};
          },
          readByTextReader<T>};
}

// The type's own spelling becomes the key: REC(VNArch) gives {"VNArch", codecsOf<VNArch>()}.
// Fixture files must therefore use exactly these names as their top-level keys.
#define REC(T) \
  { #T, codecsOf < T>() }
const std::map<std::string, Codecs>& registry() {
  // Built once, on the first call, and shared by all fixture families. A type listed here is
  // exercised only where a fixture has a key of that name.
  static const std::map<std::string, Codecs> r = {
      REC(VNProjectFull),
      REC(VNProject),
      REC(VNProjects),
      REC(VNProjectBookmark),
      REC(VNExportProjectState),
      REC(VNImportProjectState),
      REC(VNChangeBuildType),
      REC(VNBuildStatsProject),
      REC(VNTestStatsProject),
      REC(VNSecret),
      REC(VNSecrets),
      REC(VNDistros),
      REC(VNObjParent),
      REC(VNError),
      REC(VNArch),
      REC(VNDistro),
      REC(VNEnvironment),
      REC(VNSupportedObjects),
      REC(VNInheritance),
      REC(VNRepo),
      REC(VNObjectAccessToken),
      REC(VNRole),
      REC(VNMember),
      REC(VNMembers),
      REC(VNUser),
      REC(VNUserFull),
      REC(VNTeam),
      REC(VNInvitResult),
      REC(VNAllMembers),
      REC(VNRoles),
      REC(VNTeams),
      REC(VNUsersFull),
      REC(VNVersion),
      REC(VNAPIConfig),
      REC(EventRegisterArgs),
      REC(EventUnRegisterArgs),
      REC(VNApplicationFull),
      REC(VNApplication),
      REC(VNSampleApplication),
      REC(VNApplicationBookmark),
      REC(VNApplicationCopy),
      REC(VNAppAction),
      REC(VNBranch),
      REC(VNBranchName),
      REC(VNBranchList),
      REC(VNFile),
      REC(VNMoveFile),
      REC(VNExecFile),
      REC(VNApplications),
      REC(VNFileListApi),
      REC(VNFileList),
      REC(VNTestConf),
      REC(VNPrjDistroOver),
      REC(VNOverrides),
      REC(VNBuildFull),
      REC(VNBuild),
      REC(VNTask),
      REC(VNSubTask),
      REC(VNSubTasks),
      REC(VNBuildStart),
      REC(VNBuilds),
      REC(VNTest),
      REC(VNTestParent),
      REC(VNTestStart),
      REC(VNEventTest),
      REC(VNEventTestConsole),
      REC(VNTests),
      REC(VNAudit),
      REC(VNAuditFull),
      REC(AuditStruct),
      REC(AuditCodeParams),
      REC(VNAudits),
      REC(VNRepoInfoRpm),
      REC(VNImageFull),
      REC(VNImage),
      REC(VNImageMkosiConfig),
      REC(VNImageAnacondaConfig),
      REC(VNBuildImageVexmex),
      REC(VNImages),
      REC(VNReleaseImageFull),
      REC(VNReleaseImages),
      REC(VNReleaseProjectFull),
      REC(VNReleaseProject),
      REC(VNReleaseProjects),
      REC(VNProjectReleaseInfo),
      REC(VNDeploy),
      REC(VNDeployment),
      REC(VNDeploymentFull),
      REC(VNDeployments),
      REC(VNBoardFull),
      REC(VNBoard),
      REC(BoardAuth),
      REC(VNModelBoard),
      REC(VNBoards),
      REC(VNBoardsFull),
      REC(VNModelBoards),
      REC(EventMsg),
      REC(EventError),
      REC(VNCacheInvalidate),
      REC(VNPackageFilesChange),
  };
  return r;
}
#undef REC

std::string readFixture(const std::string& name) {
  // Opened in binary mode so that no platform translates line ends. A file that cannot be opened
  // yields an empty string, which the test rejects before parsing.
  std::ifstream in(std::string(VN_TEST_DATA_DIR) + "/fixtures/" + name + ".json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parameter is the fixture's base name: "projects" leads to fixtures/projects.json under the
// test data directory.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, EncodingGivesBackTheFixtureBytes) {
  std::string text = readFixture(GetParam());
  ASSERT_FALSE(text.empty());
  auto fixture = parseJson(text);
  ASSERT_TRUE(fixture) << fixture.error().message();
  // A fixture is one object whose keys are type names and whose values are lists of records of
  // that type.
  for (const auto& [type, cases] : fixture->items()) {
    auto it = registry().find(type);
    // Has to be an assertion that stops the test, because the iterator is dereferenced for each
    // record below.
    ASSERT_NE(it, registry().end()) << type;
    int n = 0;
    for (const auto& c : cases) {
      // Numbers records from zero within their type, so a failure in the first VNArch record is
      // reported as "VNArch #0".
      SCOPED_TRACE(type + " #" + std::to_string(n++));
      auto [out, err] = it->second.ordered(c);
      EXPECT_FALSE(err) << err.message();
      // The reference is the parsed fixture value written compactly, so the layout of the fixture
      // file does not matter while the order of its keys does.
      EXPECT_EQ(out, toCompactJson(c));

      auto t = it->second.text(toCompactJson(c));
      // Fixture records must be texts that the reader handles alone. There is no fallback in this
      // path, so the checks below really test the text reader.
      EXPECT_TRUE(t.kept);
      EXPECT_FALSE(t.err) << t.err.message();
      EXPECT_EQ(t.compact, toCompactJson(c));
      EXPECT_EQ(t.compact, t.treeCompact);
      EXPECT_EQ(t.file, toFileJson(c));
      EXPECT_EQ(t.file, t.treeFile);

      // Decoding from a key-sorted tree gives the same record.
      auto sorted = *parseJsonUnordered(toCompactJson(c));
      auto [sortedOut, sortedErr] = it->second.sorted(sorted);
      EXPECT_FALSE(sortedErr) << sortedErr.message();
      // The record is written in its own key order, whereas the tree is sorted by key. Parsing the
      // output into a sorted tree again removes that difference: {"b":1,"a":2} and {"a":2,"b":1}
      // compare equal, but a lost or changed value does not.
      EXPECT_EQ(toCompactJson(*parseJsonUnordered(sortedOut)), toCompactJson(sorted));
    }
  }
}

// Each name becomes a test of its own, so a family that stops at an assertion does not keep the
// others from running. A new fixture file needs its name added here.
INSTANTIATE_TEST_SUITE_P(Families, RoundTrip,
                         ::testing::Values("projects", "accounts", "server", "applications", "builds",
                                           "tests_audits_packages", "images", "releases", "boards", "events"));

}  // namespace
}  // namespace vn::vnapiv1
