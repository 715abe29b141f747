// What the applications group computes on its own: the help texts it shares with the images
// group, the rebuild bit field as displayed, the choice between slugs and file names (also
// against the fake factory), the identification through the local package seam, and rows whose
// factory texts hold control characters.
#include <gtest/gtest.h>

#include <sstream>

#include "../../vnxxxapi/endpoints_support.h"
#include "../local/local_support.h"
#include "cmd/applications/applications.h"
#include "cmd/applications/texts.h"
#include "cmd/local/resolve.h"
#include "cmd/state.h"

namespace vn::cmd {
namespace {

using testing::FakeServer;

// The same functions are called with the words of one group or the other, so a change to a
// template shows in both. The expected texts are spelled out in full because the article changes
// as well: "an application", "an image", "the given image".
TEST(AppTexts, OneTemplateFilledWithEachGroupsWords) {
  struct Case {
    CommandTexts got;
    // Plain pointers, so the strings built below for the long texts must live until the loop is
    // over.
    const char *use, *shortHelp, *longHelp;
  };
  // The %s stands for the outcome, which depends on the subcommand: "retrieved" for get and
  // download, "cancelled" for cancel.
  const std::string either =
      "\nEither the application ID or the build ID can be specified. In the first case the latest build is %s.\nIf "
      "your application ID looks like a build ID (i.e. it is uniquely an integer), please use the '--force-app' flag.";
  // Works on a copy of `either`, which keeps its placeholder for the next call.
  auto eitherApp = [&](const char* outcome) {
    std::string s = either;
    // Replaces the two characters of %s. The call yields a reference to the local `s`, but the
    // lambda's deduced return type is a plain string, so the caller receives a copy.
    return s.replace(s.find("%s"), 2, outcome);
  };
  const std::string buildGet = "Get the properties of a build." + eitherApp("retrieved");
  const std::string buildCancel = "Cancel a running build." + eitherApp("cancelled");
  const std::string buildDownload =
      "Download the artefact created by the build, here: the built rpms." + eitherApp("retrieved");
  // An empty long text is expected where a command has only its short help. The last entry asks
  // for a subcommand that does not exist and gets three empty texts, not a failure.
  const Case cases[] = {
      {buildTexts(appWords()), "build <app-ID>", "Start building an application on the velnora factory",
       "Start building an application on the velnora factory\nAn object \"application\" needs to have been created "
       "in the backend with all the rights parameters (cf. 'vn-cli applications add --help')."},
      {buildTexts(imageWords()), "build <img-ID>", "Start building an image on the velnora factory",
       "Start building an image on the velnora factory\nAn object \"image\" needs to have been created in the backend "
       "with all the rights parameters (cf. 'vn-cli images add --help')."},
      {buildsGroupTexts(appWords()), "builds", "Group of subcommands relative to \"builds\" of an application", ""},
      {buildsTexts(appWords(), "get"), "get {<app-ID>|<build-ID>}", "Get the properties of a build", buildGet.c_str()},
      {buildsTexts(appWords(), "cancel"), "cancel {<app-ID>|<build-ID>}", "Cancel a running build",
       buildCancel.c_str()},
      {buildsTexts(appWords(), "download"), "download {<app-ID>|<build-ID>}",
       "Download the artefact created by the build, here: the built rpms", buildDownload.c_str()},
      {buildsTexts(imageWords(), "logs"), "logs {<img-ID>|<build-ID>}", "Download the image build logs",
       "Download the image build logs in a directory.\nEither the image ID or the build ID can be specified. In the "
       "first case the latest build is retrieved.\nIf your image ID looks like a build ID (i.e. it is uniquely an "
       "integer), please use the '--force-img' flag."},
      {buildsTexts(appWords(), "stats"), "stats <app-ID>", "Display build statistics of the given application", ""},
      {testTexts(imageWords()), "test {<img-ID>|<build-ID>}", "Start a test run for an image",
       "Start a test run for an image.\nEither the image ID or the build ID can be specified. In the first case the "
       "latest build is retrieved.\nIf your image ID looks like a build ID (i.e. it is uniquely an integer), please "
       "use the '--force-img' flag."},
      {testsGroupTexts(imageWords()), "tests", "Group of subcommands relative to \"tests\" of an image", ""},
      {testsTexts(appWords(), "list"), "list <app-ID>", "List all the test runs done on an application", ""},
      {testsTexts(appWords(), "cancel"), "cancel {<app-ID>|<test-ID>}", "Cancel a test currently running",
       "Cancel a test currently running.\nEither the application ID or the test ID can be specified. In the first "
       "case the latest test is retrieved.\nIf your application ID looks like a test ID (i.e. it is uniquely an "
       "integer), please use the '--force-app' flag."},
      {testsTexts(imageWords(), "set-default-settings"), "set-default-settings <img-ID>",
       "Set the default values used to start testing the given image", ""},
      {testsTexts(appWords(), "nope"), "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.use, c.use);
    EXPECT_EQ(c.got.shortHelp, c.shortHelp) << c.use;
    EXPECT_EQ(c.got.longHelp, c.longHelp) << c.use;
  }
}

// One number is turned into two maps with the same values under different keys, and into a text
// for display.
TEST(AutoSrpm, BitFieldAsMapsAndAsText) {
  struct Case {
    int64_t field;
    // In bit order: 1, 2, 4 and 8. Field 5 is 1 + 4, hence pkg and dist.
    bool pkg, meta, dist, noSrpm;
    // Members in alphabetical order of the bare names and without surrounding braces, so this is a
    // piece of a JSON object and not a whole one.
    const char* text;
  };
  const Case cases[] = {
      {0, false, false, false, false,
       R"("dist_branch":false,"meta_changes":false,"no_srpm_bld":false,"pkg_changes":false)"},
      {5, true, false, true, false,
       R"("dist_branch":true,"meta_changes":false,"no_srpm_bld":false,"pkg_changes":true)"},
      {8, false, false, false, true,
       R"("dist_branch":false,"meta_changes":false,"no_srpm_bld":true,"pkg_changes":false)"},
      {15, true, true, true, true, R"("dist_branch":true,"meta_changes":true,"no_srpm_bld":true,"pkg_changes":true)"},
      // Bits beyond the four options are not options.
      {31, true, true, true, true, R"("dist_branch":true,"meta_changes":true,"no_srpm_bld":true,"pkg_changes":true)"},
  };
  for (const auto& c : cases) {
    // The prefixed keys follow the bits and can be converted back to the number; the bare ones
    // carry the option names as the user types them.
    auto [prefixed, bare] = intToAutoSrpmRebuildOptions(c.field);
    // The parentheses around the expected map are required, since the preprocessor would otherwise
    // take the commas between its braces for separate macro arguments.
    EXPECT_EQ(prefixed, (bckapi::VNBCSAutoRebuildSrpmOptions{{"1_pkg_changes", c.pkg},
                                                             {"2_meta_changes", c.meta},
                                                             {"3_dist_branch", c.dist},
                                                             {"4_no_srpm_bld", c.noSrpm}}))
        << c.field;
    EXPECT_EQ(
        bare,
        (bckapi::VNBCSAutoRebuildSrpmOptions{
            {"pkg_changes", c.pkg}, {"meta_changes", c.meta}, {"dist_branch", c.dist}, {"no_srpm_bld", c.noSrpm}}))
        << c.field;
    // For 31 this is the same text as for 15, as the bit of value 16 has no option.
    EXPECT_EQ(getAutoSRPMStrFromInt(c.field), c.text);
  }
}

// The arguments already typed decide. If they name a known slug exactly, no value is offered and
// the directive becomes CompDefault; otherwise the slugs and the directive passed in come back.
TEST(AppCompletion, SlugsUntilAnApplicationIsNamedThenFiles) {
  const std::vector<std::string> slugs{"hello", "world", "helper"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> values;
    int directive;
  };
  const Case cases[] = {
      {{}, {"hello", "world", "helper"}, cli::CompNoFileComp},  // unchanged
      {{"hello"}, {}, cli::CompDefault},                        // an application: the shell's file names
      {{"hello", "a.spec"}, {}, cli::CompDefault},
      {{"nope"}, {"hello", "world", "helper"}, cli::CompNoFileComp},
  };
  for (const auto& c : cases) {
    auto got = chooseBetweenAppSlugsAndFiles(slugs, cli::CompNoFileComp, c.args);
    // Both sides are sorted, so the test does not depend on the order in which the slugs are
    // returned.
    std::sort(got.values.begin(), got.values.end());
    auto want = c.values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.values, want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.directive, c.directive) << ::testing::PrintToString(c.args);
  }
}

// Being in an unnamed namespace, this function and its server are private to this test file, and
// the tests using it share one instance.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

// Completion and identification are run on a bare command against the fake factory, reached
// through the global client that SetUp installs and TearDown drops.
class AppsAgainstTheFake : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::testHome();  // the configuration directory (read for the administrator mark) is not the user's
    factory().reset();
    client = std::make_unique<testing::FactoryClient>(factory());
    state().factoryAPI = client->api;
    state().settings.setDefault("serveralias", "no-such-alias");  // not an administrator
    // A bare command has no flags of its own; without this declaration the identification test
    // could not set --branch.
    cmd.flags().String("project", "p", "", "");
    cmd.flags().String("branch", "b", "", "");
  }
  void TearDown() override { state().factoryAPI = std::shared_ptr<bckapi::VNBCKAPI>(); }
  // The requests the factory received, in order, as "METHOD path?query". The query stays
  // percent-encoded and the question mark is left out when there is none.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& e : factory().log()) {
      std::string q = e["query"].get<std::string>();
      out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + (q.empty() ? "" : "?" + q));
    }
    return out;
  }
  std::unique_ptr<testing::FactoryClient> client;
  cli::Command cmd{"upload"};
};

// Three completions make three requests, and each one asks the factory again, so the log shows
// exactly what was searched for each time.
TEST_F(AppsAgainstTheFake, FileNamesOnceTheFirstArgumentIsAnApplication) {
  auto before = getListAppsAndFilesAsTab(cmd, {}, "wor");
  EXPECT_EQ(before.values, std::vector<std::string>{"world"});
  EXPECT_EQ(before.directive, cli::CompNoFileComp);
  // "hello" is the slug of an application, so the next argument is left to the shell's file names.
  auto after = getListAppsAndFilesAsTab(cmd, {"hello"}, "");
  EXPECT_TRUE(after.values.empty());
  EXPECT_EQ(after.directive, cli::CompDefault);
  // "hel" begins a slug but is not one, so slugs are still offered. Both come back although
  // neither starts with "x": the word being completed does not narrow them here.
  auto unknown = getListAppsAndFilesAsTab(cmd, {"hel"}, "x");
  EXPECT_EQ(unknown.values.size(), 2u);
  EXPECT_EQ(unknown.directive, cli::CompNoFileComp);
  // Once an argument is typed, every slug is asked for, whatever is being completed.
  const std::string list = "GET " + testing::A + "/applications?filters=slug~%3D";
  // Decoded, the first filter is slug~=wor* and the other two are slug~=*, since a typed argument
  // has to be compared with the complete list.
  EXPECT_EQ(paths(), (std::vector<std::string>{list + "wor%2A&page=1&per_page=50&type=standard%2Creleased",
                                               list + "%2A&page=1&per_page=50&type=standard%2Creleased",
                                               list + "%2A&page=1&per_page=50&type=standard%2Creleased"}));

  // Scripted only after the requests were compared, so the failure touches the last completion
  // alone.
  factory().script({{"method", "GET"}, {"path", "/api/v1/applications"}, {"status", 500}, {"body", {{"error", "x"}}}});
  auto down = getListAppsAndFilesAsTab(cmd, {"hello"}, "");
  EXPECT_TRUE(down.values.empty());
  // When the list cannot be had, "hello" cannot be recognised as an application, and completion
  // offers nothing rather than falling back to file names.
  EXPECT_EQ(down.directive, cli::CompNoFileComp);
}

TEST_F(AppsAgainstTheFake, IdentificationFitsTheLocalPackageSeam) {
  // The assignment is a check in itself: it compiles only while the function's signature fits the
  // type the local package code expects.
  AppFromArgsFn seam = genericGetAppFromArgs;
  ASSERT_FALSE(cmd.flags().set("branch", "devel"));
  auto full = seam(cmd, {"hello"}, true);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->ID.toString(), testing::ids::hello);
  EXPECT_EQ(full->Metadata.Version, "1.1.0");
  // The branch comes from the --branch flag set above.
  EXPECT_EQ(full->PackageActiveBranch, "devel");

  // The callback returns an ID and an error side by side; for an unknown name the ID is nil, so it
  // must not be used before the error is checked.
  auto [id, err] = getAppUUIDCallBack(cmd, {"nope"});
  EXPECT_TRUE(err);
  EXPECT_TRUE(id.isNil());
  // Despite its name, `ok` holds the error, so false means that the application was found.
  auto [found, ok] = getAppUUIDCallBack(cmd, {"world"});
  EXPECT_FALSE(ok) << ok.message();
  EXPECT_EQ(found.toString(), testing::ids::world);
}

// The name and project slug hold characters that would act on the terminal or the table: a tab
// shifts the columns, a newline starts a new row, and ESC[2J clears the screen. They must come out
// as visible text.
TEST(AppDisplay, FactoryTextsCannotBreakTheColumnsNorDriveTheTerminal) {
  std::ostringstream out;
  printer::TabWriter w(&out);
  vnapiv1::VNApplication a;
  a.ID = *UUID::parse("3a3a3a3a-3a3a-4a3a-8a3a-3a3a3a3a3a3a");
  a.Slug = "evil";
  a.Name = "tab\there\x1b[2Jgone";
  a.Parent.Slug = "p\nq";
  // The parent's subtype is shown in brackets after the application's type, giving "distro
  // (external)".
  a.Parent.SubType = vnapiv1::JsonValue(ojson("external"));
  ASSERT_FALSE(_printOneApp(a, false, true, false, w));
  // The writer must be flushed before `out` is read, as it may hold cells back to align them.
  w.flush();
  // In the row, \\t, \\x1b and \\n are a backslash followed by ordinary characters, while the
  // single \t are the writer's own padding. One header and one row make exactly two line ends.
  EXPECT_EQ(out.str(),
            "ID\t\t\t\t\t Name\t\t\t Slug\t Type\t\t\t Project\n"
            "3a3a3a3a-3a3a-4a3a-8a3a-3a3a3a3a3a3a \t tab\\there\\x1b[2Jgone \t evil \t distro (external) \t p\\nq\n");
}

}  // namespace
}  // namespace vn::cmd
