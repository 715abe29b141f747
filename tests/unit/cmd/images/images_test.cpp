// The image record built from the flags of `images add`, `images update` and
// `admin import-image`: which flag fills which key in each mode, what an update keeps, and what
// is refused. Distributions and projects are resolved against the fake factory.
#include <gtest/gtest.h>

#include <functional>

#include "../../vnxxxapi/endpoints_support.h"
#include "../local/local_support.h"
#include "cmd/admin/admin.h"
#include "cmd/images/images.h"
#include "cmd/questions.h"
#include "cmd/state.h"

namespace vn::cmd {
namespace {

using namespace vnapiv1;
using testing::FakeServer;

// The server is created on the first call and held through a pointer that is not deleted here, so
// every later call gets the same instance. Because the tests share it, SetUp calls reset() on it
// before each test of the fixture.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

// The image `images update` starts from: every key the builder may touch holds a value.
VNImageFull storedImage() {
  // Each value differs from what the "update: every flag" case writes for the same key, so a flag
  // that is not carried over shows up as a stale value. Keep it that way when adding a key: with
  // "smack" here as the security model, that case would pass even if --security were ignored.
  VNImageFull i;
  i.ID = testing::uuid(testing::ids::core);
  i.Name = "Core";
  i.Slug = "core";
  i.DistributionID = testing::uuid(testing::ids::velnora);
  i.DistributionSlug = "velnora-9";
  i.Architecture = "x86_64";
  i.Version = "1.0";
  i.SecurityModel = "selinux";
  i.URL = "https://dl/core.raw";
  i.KickURL = "https://git/ks";
  i.KickReference = "stable";
  i.KickstartRelPath = "core.ks";
  i.MkosiGitUrl = "https://git/mk";
  i.MkosiReference = "main";
  i.MkosiConfig = "mkosi.conf";
  i.MkosiProfiles = std::vector<std::string>{"p1", "p2"};
  i.MkosiEnvironments = std::vector<std::string>{"A=1"};
  i.MkosiPackages = std::vector<std::string>{"vim"};
  i.ImageBuildType = "anaconda";
  // Both booleans start as true because the update case sets them to "false" and "0"; starting
  // from false would hide a missing write.
  i.IgnoreVexmexResult = true;
  i.AutoTests = true;
  i.Parent.ID = testing::uuid(testing::ids::alpha);
  i.Parent.Slug = "alpha";
  return i;
}

// Points the shared state at a client of the fake factory and builds a command tree with the
// images and admin groups. The functions under test take no client argument, so the state has to
// be filled before they are called.
class ImageRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::testHome();
    factory().reset();
    client = std::make_unique<testing::FactoryClient>(factory());
    state().factoryAPI = client->api;
    initImagesCmd(root);
    initAdminCmd(root);
  }
  // The state outlives the fixture, so the client is taken out again here; otherwise a later test
  // would find the connection of a finished one.
  void TearDown() override { state().factoryAPI = std::shared_ptr<bckapi::VNBCKAPI>(); }
  std::unique_ptr<testing::FactoryClient> client;
  // Used by the single-command test below. The table test builds a tree per case instead, since
  // values set on a command's flags stay on it.
  cli::Command root{"vn-cli"};
};

// Each row sets flags on the real command of its mode, runs prepareImageStruct and then either
// compares the error text or hands the record to the row's own check.
TEST_F(ImageRecord, EachModeFillsTheKeysOfItsFlags) {
  // The mode selects the command, the starting record and the last two arguments of
  // prepareImageStruct: add passes true and false, update false and false, import true and true.
  enum Mode { add, update, import };
  struct Case {
    const char* name;
    Mode mode;
    // Applied in order, so a flag listed twice ends with its last value.
    std::vector<std::pair<const char*, const char*>> set;
    // May be null only in rows with an error, because the loop moves on to the next row before it
    // would call the check.
    std::function<void(const VNImageFull& got, const VNImageFull& before)> check;  // none: the error
    // Null means that the call has to succeed.
    const char* error = nullptr;
  };
  const UUID nil;
  const UUID alpha = testing::uuid(testing::ids::alpha), beta = testing::uuid(testing::ids::beta);
  const UUID velnora = testing::uuid(testing::ids::velnora);
  // The flags that the add and import rows start from; update rows list only what they change, as
  // the stored image supplies the rest.
  const std::vector<std::pair<const char*, const char*>> required = {
      {"name", "Edge"}, {"distribution", "velnora-9"}, {"arch", "aarch64"}};
  // Appends to the required flags rather than replacing them. With {"name", ""} the name is first
  // set to "Edge" and then to the empty text, which is how the empty-name rows reach their error.
  auto with = [&](std::vector<std::pair<const char*, const char*>> more) {
    auto all = required;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  using L = std::vector<std::string>;
  // A named string because the rows keep bare character pointers: the text behind keepList.c_str()
  // has to live as long as the table.
  const std::string keepList = std::string("a,") + kKeepCurrentValue;
  const Case cases[] = {
      {"add: the defaults", add, required,
       [&](const VNImageFull& g, const VNImageFull&) {
         EXPECT_EQ(g.Name, "Edge");
         EXPECT_EQ(g.Slug, "");
         // The flag held only the slug "velnora-9"; the id comes from resolving it against the
         // factory.
         EXPECT_EQ(g.DistributionID, velnora);
         EXPECT_EQ(g.DistributionSlug, "velnora-9");
         EXPECT_EQ(g.Architecture, "aarch64");
         // Add falls back to "smack" when --security is not given, while import leaves the key
         // empty, as its own defaults row checks.
         EXPECT_EQ(g.SecurityModel, "smack");
         EXPECT_EQ(g.ImageBuildType, "anaconda");
         EXPECT_EQ(g.Parent.ID, nil);
         // A list without a flag value is present and empty, which is not the same as null; both
         // checks are needed to tell the two apart.
         EXPECT_FALSE(g.MkosiProfiles.isNull());
         EXPECT_TRUE(g.MkosiProfiles.empty());
         EXPECT_FALSE(g.IgnoreVexmexResult);
         EXPECT_FALSE(g.AutoTests);
         EXPECT_EQ(g.Version, "");
       }},
      {"add: every flag", add,
       with({{"alias", "edge-1"},
             {"security", "selinux"},
             {"ks-url", "https://git/ks"},
             {"ks-branch", "main"},
             {"ks-file", "edge.ks"},
             {"project", "alpha"},
             {"ignore-sbom-vex-result", "true"},
             {"auto-test", "true"},
             {"build-type", "mkosi"},
             {"mkosi-url", "https://git/mk"},
             {"mkosi-branch", "dev"},
             {"mkosi-file", "mk.conf"},
             {"mkosi-profiles", "a,b"},
             {"mkosi-env", "X=1"},
             {"mkosi-pkgs", "vim,git"}}),
       [&](const VNImageFull& g, const VNImageFull&) {
         EXPECT_EQ(g.Slug, "edge-1");
         EXPECT_EQ(g.SecurityModel, "selinux");
         EXPECT_EQ(g.KickURL, "https://git/ks");
         EXPECT_EQ(g.KickReference, "main");
         EXPECT_EQ(g.KickstartRelPath, "edge.ks");
         EXPECT_EQ(g.Parent.ID, alpha);
         EXPECT_TRUE(g.IgnoreVexmexResult);
         EXPECT_TRUE(g.AutoTests);
         EXPECT_EQ(g.ImageBuildType, "mkosi");
         EXPECT_EQ(g.MkosiGitUrl, "https://git/mk");
         EXPECT_EQ(g.MkosiReference, "dev");
         EXPECT_EQ(g.MkosiConfig, "mk.conf");
         // The flag text is split at the commas, so "a,b" gives two entries. L() turns the field
         // into a plain vector for the comparison.
         EXPECT_EQ(L(g.MkosiProfiles), (L{"a", "b"}));
         EXPECT_EQ(L(g.MkosiEnvironments), (L{"X=1"}));
         EXPECT_EQ(L(g.MkosiPackages), (L{"vim", "git"}));
         EXPECT_EQ(g.URL, "");
       }},
      {"add: empty name", add, with({{"name", ""}}), nullptr, "please provide a name for your image"},
      {"add: a build type in another case", add, with({{"build-type", "Mkosi"}}), nullptr,
       "the specified build type 'Mkosi' is not supported, supported types: anaconda, mkosi, none"},
      {"add: unknown distribution", add, with({{"distribution", "nodistro"}}), nullptr,
       "no project has been clearly identified with \"nodistro\", check out the previous warning messages that may "
       "give you an explanation"},
      {"update: no flag keeps every key",
       update,
       {},
       [&](const VNImageFull& g, const VNImageFull& b) { EXPECT_EQ(toJsonText(g), toJsonText(b)); }},
      {"update: every flag",
       update,
       {{"name", "Renamed"},
        {"security", "smack"},
        {"ks-url", ""},
        {"ks-branch", "next"},
        {"ks-file", "new.ks"},
        {"download-url", "https://dl/new.raw"},
        {"project", "beta"},
        {"ignore-sbom-vex-result", "false"},
        {"auto-test", "0"},
        {"build-type", "none"},
        {"mkosi-url", "https://git/mk2"},
        {"mkosi-branch", "b2"},
        {"mkosi-file", "m2.conf"},
        {"mkosi-profiles", "q"},
        {"mkosi-env", "B=2"},
        {"mkosi-pkgs", "git"}},
       [&](const VNImageFull& g, const VNImageFull& b) {
         EXPECT_EQ(g.Name, "Renamed");
         EXPECT_EQ(g.SecurityModel, "smack");
         EXPECT_EQ(g.KickURL, "");
         EXPECT_EQ(g.KickReference, "next");
         EXPECT_EQ(g.KickstartRelPath, "new.ks");
         EXPECT_EQ(g.URL, "https://dl/new.raw");
         EXPECT_EQ(g.Parent.ID, beta);
         EXPECT_EQ(g.Parent.Slug, "alpha") << "only the parent's id is written";
         EXPECT_FALSE(g.IgnoreVexmexResult);
         // "0" is accepted as a spelling of false, next to the "false" used for the flag above.
         EXPECT_FALSE(g.AutoTests);
         EXPECT_EQ(g.ImageBuildType, "none");
         EXPECT_EQ(g.MkosiGitUrl, "https://git/mk2");
         EXPECT_EQ(g.MkosiReference, "b2");
         EXPECT_EQ(g.MkosiConfig, "m2.conf");
         EXPECT_EQ(L(g.MkosiProfiles), L{"q"});
         EXPECT_EQ(L(g.MkosiEnvironments), L{"B=2"});
         EXPECT_EQ(L(g.MkosiPackages), L{"git"});
         // Never read in this mode.
         EXPECT_EQ(g.Slug, b.Slug);
         EXPECT_EQ(g.DistributionID, b.DistributionID);
         EXPECT_EQ(g.Architecture, b.Architecture);
         EXPECT_EQ(g.Version, b.Version);
       }},
      {"update: no project, a list holding the sentinel",
       update,
       {{"project", ""}, {"mkosi-profiles", keepList.c_str()}},
       [&](const VNImageFull& g, const VNImageFull& b) {
         // An empty project removes the parent: the id goes from alpha to the nil UUID.
         EXPECT_EQ(g.Parent.ID, nil);
         // One sentinel anywhere in the list keeps the stored one whole. The text is "a," plus the
         // sentinel, and the result is still p1 and p2, with no "a" merged in.
         EXPECT_EQ(L(g.MkosiProfiles), L(b.MkosiProfiles));
       }},
      {"update: a boolean text that is none",
       update,
       {{"auto-test", "maybe"}},
       nullptr,
       "strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {"update: the sentinel typed as a build type keeps it",
       update,
       {{"build-type", kKeepCurrentValue}},
       [&](const VNImageFull& g, const VNImageFull&) { EXPECT_EQ(g.ImageBuildType, "anaconda"); }},
      {"import: every flag", import,
       with({{"alias", "edge-i"},
             {"version", "2.5"},
             {"security", "selinux"},
             {"ks-url", "https://git/ks"},
             {"ks-file", "i.ks"},
             {"project", "alpha"},
             {"download-url", "https://dl/i.raw"},
             {"build-type", "none"},
             {"mkosi-pkgs", "vim"}}),
       [&](const VNImageFull& g, const VNImageFull&) {
         EXPECT_EQ(g.Slug, "edge-i");
         EXPECT_EQ(g.Version, "2.5");
         EXPECT_EQ(g.SecurityModel, "selinux");
         EXPECT_EQ(g.KickstartRelPath, "i.ks");
         EXPECT_EQ(g.URL, "https://dl/i.raw");
         EXPECT_EQ(g.Parent.ID, alpha);
         EXPECT_EQ(g.ImageBuildType, "none");
         EXPECT_EQ(g.DistributionID, velnora);
         EXPECT_EQ(g.KickReference, "");
       }},
      {"import: the defaults", import, required,
       [&](const VNImageFull& g, const VNImageFull&) {
         EXPECT_EQ(g.SecurityModel, "");
         EXPECT_EQ(g.Version, "") << "the factory gives the distribution's";
         EXPECT_EQ(g.URL, "");
         EXPECT_EQ(g.Parent.ID, nil);
       }},
      {"import: empty name", import, with({{"name", ""}}), nullptr, "please provide a name for your image"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each row, so that no flag set by the previous row counts as given in this
    // one.
    cli::Command root2{"vn-cli"};
    initImagesCmd(root2);
    initAdminCmd(root2);
    const std::vector<std::string> words = c.mode == add      ? std::vector<std::string>{"images", "add"}
                                           : c.mode == update ? std::vector<std::string>{"images", "update"}
                                                              : std::vector<std::string>{"admin", "import-image"};
    auto found = root2.find(words);
    ASSERT_TRUE(found) << c.name;
    cli::Command& cmd = *found->first;
    // set() returns an error, so false means success. A flag name the command does not define
    // stops the whole test here, and the remaining rows do not run.
    for (auto [flag, value] : c.set) ASSERT_FALSE(cmd.flags().set(flag, value)) << c.name << " " << flag;
    // Only an update starts from a filled record; add and import start from a default one, so what
    // their checks find was put there by the call.
    const VNImageFull before = c.mode == update ? storedImage() : VNImageFull();
    // A copy, so that the checks can compare the result with the untouched starting record.
    VNImageFull got = before;
    Error e = prepareImageStruct(cmd, got, c.mode != update, c.mode == import);
    if (c.error) {
      ASSERT_TRUE(e) << c.name;
      EXPECT_EQ(e.message(), c.error) << c.name;
      continue;
    }
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    // The checks do not print the row's name themselves; the trace adds it to any failure inside
    // them.
    SCOPED_TRACE(c.name);
    c.check(got, before);
  }
}

TEST_F(ImageRecord, AModeReadingAFlagTheCommandLacksIsAFault) {
  auto found = root.find({"images", "update"});
  ASSERT_TRUE(found);
  VNImageFull image = storedImage();
  // The name is set so that a partial write would be visible: if keys were filled before the
  // missing flag was noticed, the image would now be called "X".
  ASSERT_FALSE(found->first->flags().set("name", "X"));
  // The add mode reads --alias, which `images update` does not define.
  Error e = prepareImageStruct(*found->first, image, true, false);
  EXPECT_TRUE(e);
  EXPECT_EQ(image.Name, "Core") << "nothing written";
}

TEST_F(ImageRecord, TheUUIDCallbackGivesTheImageOrTheNilUUIDWithTheError) {
  cli::Command cmd{"build"};
  auto [id, err] = getImgUUIDCallBack(cmd, {"core"});
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(id.toString(), testing::ids::core);
  // Callers get both halves on failure, so the error has to be looked at before the id is used.
  auto [none, why] = getImgUUIDCallBack(cmd, {"nope"});
  EXPECT_TRUE(none.isNil());
  EXPECT_NE(why.message().find("no image has been clearly identified with \"nope\""), std::string::npos);
  auto [missing, missingWhy] = getImgUUIDCallBack(cmd, {});
  EXPECT_TRUE(missing.isNil());
  EXPECT_EQ(missingWhy.message(), "An image ID is required for the wanted operation, please provide one");
}

TEST(ImageDebugLog, TheAccessTokensAreLeftOut) {
  VNImageFull i = storedImage();
  VNObjectAccessToken t;
  t.JWT = "very-secret-jwt";
  // The token sits in a filled list, so the test would fail if the list were printed as it is.
  i.ImageAccessTokens = std::vector<VNObjectAccessToken>{t};
  const std::string shown = imageForLog(i);
  EXPECT_EQ(shown.find("very-secret-jwt"), std::string::npos);
  // Guards against passing with an empty or broken text: the ordinary keys still have to be there.
  EXPECT_NE(shown.find("\"name\":\"Core\""), std::string::npos);
}

}  // namespace
}  // namespace vn::cmd
