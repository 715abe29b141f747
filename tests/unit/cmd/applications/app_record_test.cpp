// The record `applications add` builds from its flags, run on the real `add` command of the tree
// against the fake factory: the automatic SRPM rebuild field with its warnings, the service
// definitions, and the merge of the distributions with the parent project's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../../vnxxxapi/endpoints_support.h"
#include "../local/local_support.h"
#include "cmd/applications/applications.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

using testing::FakeServer;
using vnapiv1::VNApplicationFull;
using vnapiv1::VNDistro;
using vnapiv1::VNProjectFull;

// Expected in the log of each successful case below whose field differs from 15, the value with
// the four options on.
constexpr char kManual[] =
    "please note that disabling some options of the automatic SRPM build may result in undesired behavior.";
// Expected when --auto-srpm-build items come with an --auto-srpm that is not empty, be it typed or
// left at its creation default.
constexpr char kIncompatible[] = "incompatible flags have been detected";

// Started at the first call and shared by the tests of this file, so SetUp has to reset it. The
// pointer is not deleted, which leaves no destructor to run at exit.
FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

// The parse result is dereferenced unchecked, so `id` must be a well-formed UUID.
VNDistro distro(const char* id, const char* slug, bool set, bool mandatory) {
  VNDistro d;
  d.ID = *UUID::parse(id);
  d.Slug = slug;
  d.Set = set;
  d.Mandatory = mandatory;
  return d;
}

// Each test gets its own command tree, log file and output buffer, but the client, printer and
// logger are reached through the global state(). SetUp installs them there and TearDown takes them
// out again, so nothing global refers to a fixture that is gone.
class AppRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the configuration directory is fixed once per process, and it must be
    // the test one before other code asks for it.
    testing::testHome();
    factory().reset();
    client = std::make_unique<testing::FactoryClient>(factory());
    state().factoryAPI = client->api;
    // Both stream arguments point at `out`, so what a command prints ends in one buffer whichever
    // stream it picks.
    printer = std::make_shared<printer::VNPrinter>(&state().cliLogger, false, true, &out, &out, true);
    state().cliPrinter = printer;
    char tmpl[] = "/tmp/vn-app-record-XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence a writable array and not a string
    // literal.
    dir = ::mkdtemp(tmpl);
    // openFile returns an error object that is true on failure, so ASSERT_FALSE reads as "the log
    // was opened". The same convention holds for flags().set and fillDistInfo below.
    ASSERT_FALSE(state().cliLogger.openFile(dir + "/log.txt"));
    initAppCmd(root);
    auto found = root.find({"applications", "add"});
    ASSERT_TRUE(found);
    add = found->first;
    project.ID = *UUID::parse(testing::ids::alpha);
    project.Slug = "alpha";
    // One distribution, set and not mandatory, gives a record something to inherit when no
    // distribution flag is typed.
    project.Distributions = std::vector<VNDistro>{distro(testing::ids::velnora, "velnora-9", true, false)};
  }
  void TearDown() override {
    // The logger lets go of its file before the directory holding it is removed.
    state().cliLogger.setOutput(nullptr);
    state().factoryAPI = std::shared_ptr<bckapi::VNBCKAPI>();
    // The printer holds the address of `out`, a member of this fixture, so the global state must
    // not keep it after the test.
    state().cliPrinter.reset();
    std::filesystem::remove_all(dir);
  }
  // Detaches the logger, reads the file, then opens the same path again so that logging goes on.
  // The loop over the SRPM cases relies on each call giving just the text logged since the
  // previous one: its third case expects no kManual although the second logged it.
  std::string logText() {
    state().cliLogger.setOutput(nullptr);
    std::string s = testing::readAll(dir + "/log.txt");
    EXPECT_FALSE(state().cliLogger.openFile(dir + "/log.txt"));
    return s;
  }

  cli::Command root{"vn-cli"};
  // Points into the tree owned by `root`, so it is valid only as long as `root` is.
  cli::Command* add = nullptr;
  VNProjectFull project;
  std::unique_ptr<testing::FactoryClient> client;
  std::shared_ptr<printer::VNPrinter> printer;
  std::ostringstream out;
  std::string dir;
};

// The field is a sum of bits: pkg_changes is 1, meta_changes 2, dist_branch 4 and no_srpm_bld 8.
// With an empty --auto-srpm, the items pkg_changes=true and 'dist_branch'=1 therefore give 1 + 4 =
// 5, and the unnamed options count as off.
TEST_F(AppRecord, AutomaticSrpmRebuildsFromTheTwoFlags) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::int64_t field;  // when no error
    // Empty means success is expected. A case with an error may stop after this member, since the
    // two marks below are not looked at for it.
    std::string error = {};
    bool manual = false, incompatible = false;
  };
  const Case cases[] = {
      {{}, 15, "", false, false},
      {{{"auto-srpm", "false"}}, 0, "", true, false},
      {{{"auto-srpm", "True"}, {"auto-srpm-build", "pkg_changes=false"}}, 15, "", false, true},
      // The creation default "true" wins over items given alone.
      {{{"auto-srpm-build", "pkg_changes=false"}}, 15, "", false, true},
      // Only an empty --auto-srpm lets the items count; quotes around a name are dropped.
      {{{"auto-srpm", ""}, {"auto-srpm-build", "pkg_changes=true,'dist_branch'=1"}}, 5, "", true, false},
      {{{"auto-srpm", ""}, {"auto-srpm-build", "\"no_srpm_bld\"=T"}}, 8, "", true, false},
      {{{"auto-srpm", ""}}, 0, "", true, false},
      {{{"auto-srpm", ""}, {"auto-srpm-build", "pkg_changes"}}, 0, "invalid auto srpm setting definition pkg_changes"},
      {{{"auto-srpm", ""}, {"auto-srpm-build", "a=b=c"}}, 0, "invalid auto srpm setting definition a=b=c"},
      {{{"auto-srpm", ""}, {"auto-srpm-build", "bogus=true"}},
       0,
       "the parameter (\"bogus\") is not a valid auto srpm rebuilds parameter"},
      {{{"auto-srpm", ""}, {"auto-srpm-build", "pkg_changes=yes"}},
       0,
       "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{{"auto-srpm", "maybe"}}, 0, "invalid auto-srpm flag value, use only 'true' or 'false'"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, because a flag set on a command stays set and would leak into the
    // next one.
    cli::Command fresh{"vn-cli"};
    initAppCmd(fresh);
    cli::Command& cmd = *fresh.find({"applications", "add"})->first;
    std::string label;
    for (auto [k, v] : c.set) {
      ASSERT_FALSE(cmd.flags().set(k, v)) << k;
      // The label repeats the flags as typed, to tell which case failed.
      label += std::string(k) + "=" + v + " ";
    }
    VNApplicationFull app;
    auto path = prepareAppStruct(cmd, app, project, true);
    // Read before the error branch, so that the log of a refused case is consumed too and cannot
    // be taken for that of the next case.
    const std::string log = logText();
    if (!c.error.empty()) {
      ASSERT_FALSE(path) << label;
      EXPECT_EQ(path.error().message(), c.error) << label;
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so error() is not asked of
    // a successful result.
    ASSERT_TRUE(path) << label << path.error().message();
    // Checked as a number, since the record carries the four options as one bit field and not by
    // name.
    EXPECT_EQ(app.AutoRSrpmBuild.Value, c.field) << label;
    EXPECT_EQ(log.find(kManual) != std::string::npos, c.manual) << label << log;
    EXPECT_EQ(log.find(kIncompatible) != std::string::npos, c.incompatible) << label << log;
  }
  // An item naming no option, or no boolean, also says which flag it came from.
  cli::Command fresh{"vn-cli"};
  initAppCmd(fresh);
  cli::Command& cmd = *fresh.find({"applications", "add"})->first;
  // The empty value is needed here as well: with the default "true" the items would not be
  // examined, and the bad name would go unnoticed.
  ASSERT_FALSE(cmd.flags().set("auto-srpm", ""));
  ASSERT_FALSE(cmd.flags().set("auto-srpm-build", "bogus=1"));
  VNApplicationFull app;
  EXPECT_FALSE(prepareAppStruct(cmd, app, project, true));
  // The log file holds the quotes escaped, so the searched text has a backslash before each of
  // them. The two spaces before the flag name belong to the message.
  EXPECT_NE(logText().find("a problem occurred while getting the  \\\"--auto-srpm-build\\\" flag"), std::string::npos);
}

TEST_F(AppRecord, CreationFromNothing) {
  // The service value is written with single quotes, which are accepted in place of JSON's double
  // quotes and spare the user some shell escaping.
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"name", "My App"},
                                                                      {"pkg-name", "myapp"},
                                                                      {"specfile-location", "/tmp/my.spec"},
                                                                      {"service", "ssh={'port': 2222}"},
                                                                      {"access-files", "true"}})
    ASSERT_FALSE(add->flags().set(k, v)) << k;
  VNApplicationFull app;
  // A value left from before, to show that preparing the record clears the location and does not
  // merely leave it empty.
  app.Metadata.Data.SpecfileLocation = "stale";
  auto path = prepareAppStruct(*add, app, project, true);
  ASSERT_TRUE(path) << path.error().message();
  // An internal specfile: its local path comes back for the upload, the record names none.
  EXPECT_EQ(*path, "/tmp/my.spec");
  EXPECT_EQ(app.Metadata.Data.SpecfileLocation, "");
  // No flag was given for this type, nor for the version and build type checked next, so these are
  // the values of a plain creation.
  EXPECT_EQ(app.Metadata.Data.SpecfileType, "internal");
  EXPECT_EQ(app.Metadata.Version, "1.1.0");
  EXPECT_EQ(app.Metadata.Data.BuildType, "standard_build_cross");
  // Setting the name does not derive a slug from it; the field stays empty in the record.
  EXPECT_EQ(app.Slug, "");
  EXPECT_TRUE(app.AccessFiles);
  // A JSON document kept as text; with no audit named, its list is null and not [].
  EXPECT_EQ(app.AuditsConf, "{\"audit\":null}");
  EXPECT_EQ(app.AutoTests.ID, "Automatic tests");
  EXPECT_EQ(app.AutoAudits.ID, "Automatic audits");
  EXPECT_EQ(app.Parent.ID.toString(), testing::ids::alpha);
  // Every service of the catalogue; the one named with its value, and used.
  const auto services = nlohmann::json::parse(vnapiv1::toJsonText(app)).at("services");
  // The port stays a JSON number, as it was written in the flag, and is not turned into a string.
  EXPECT_EQ(services.at("ssh").at("parameters").at("port").at("value"), 2222);
  EXPECT_EQ(services.at("ssh").at("used"), true);
  // ntp was not named by any flag, and is still expected as used in a new record.
  EXPECT_EQ(services.at("ntp").at("used"), true);
  // Output still held by the printer must reach `out` before it is compared.
  printer->ForceFlush();
  // Removes colour sequences with at most one number, such as ESC[32m or ESC[m, so that the
  // comparison is on the words alone.
  EXPECT_EQ(std::regex_replace(out.str(), std::regex("\x1B\\[[0-9]*m"), ""),
            "Processing the distribution(s) settings...\t[OK]\n");

  cli::Command fresh{"vn-cli"};
  initAppCmd(fresh);
  // Another tree again, since `add` still carries the flags set above.
  cli::Command& bad = *fresh.find({"applications", "add"})->first;
  ASSERT_FALSE(bad.flags().set("specfile-type", "git"));
  VNApplicationFull other;
  auto refused = prepareAppStruct(bad, other, project, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "this specfile type is not authorized, please use either 'internal', 'external_url' or 'relative_path'");
}

// Works on a catalogue parsed from text, so it needs neither the fixture nor the fake factory. A
// definition is split at "=" into exactly two parts, a service name and an object of parameter
// values; "ssh" gives one part and "ssh={'port':1}=2" three, so both are refused.
TEST(AppServices, DefinitionsAppliedToACopy) {
  bckapi::VNBCKServices catalogue;
  ASSERT_FALSE(vnapiv1::fromJsonText(
      R"({"ssh":{"summary":"s","description":"d","version":"1","used":false,
          "parameters":{"port":{"description":"p","type":"int","value":22},"keys":{"description":"k","type":"list","value":[]}}},
          "ntp":{"summary":"n","description":"","version":"2","used":false,"parameters":{}}})",
      catalogue));
  // Text of the catalogue before any call. Each case compares against it, including those that
  // fail, to prove that the definitions go to the returned copy.
  const std::string before = vnapiv1::toJsonText(catalogue);
  struct Case {
    std::vector<std::string> defs;
    // Only a prefix, because what follows "error = " is the JSON parser's own wording.
    std::string error;           // prefix of the error text, empty for none
    std::string sshUsed = {};    // "true"/"false" when no error
    // Compared as JSON text to keep 2222 and "2200" apart: a value takes the type it was written
    // with, even where the parameter is declared as int.
    std::string portValue = {};  // JSON text of ssh.port.value when no error
  };
  const Case cases[] = {
      {{"ssh={'port': 2222, 'keys': ['a b', 'c']}"}, "", "true", "2222"},
      {{"ssh={\"port\":\"2200\"}"}, "", "true", "\"2200\""},
      // An empty object changes nothing, not even the mark.
      {{"ssh={}"}, "", "false", "22"},
      {{}, "", "false", "22"},
      {{"ssh={'port':1}=2"}, "invalid service definition ssh={'port':1}=2"},
      {{"ssh"}, "invalid service definition ssh"},
      {{"ssh={'port':"}, "invalid definition services values {\"port\": : error = "},
      {{"ssh=[1]"}, "invalid definition services values [1] : error = "},
      {{"nope={}"}, "unsupported service name nope"},
      {{"ssh={'bogus':1}"}, "param 'bogus' not found for service ssh"},
      {{"ntp={}", "ssh={'port':3}", "nope={}"}, "unsupported service name nope"},
  };
  for (const auto& c : cases) {
    // The copy and the error come back together, so the error is looked at first and the copy is
    // used only without one.
    auto [next, err] = decodeServiceFromCmdOptions(c.defs, catalogue);
    const std::string label = ::testing::PrintToString(c.defs);
    EXPECT_EQ(vnapiv1::toJsonText(catalogue), before) << label;
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << label;
      EXPECT_EQ(err.message().substr(0, c.error.size()), c.error) << label;
      continue;
    }
    ASSERT_FALSE(err) << label << err.message();
    EXPECT_EQ(next.at("ssh").Used ? "true" : "false", c.sshUsed) << label;
    EXPECT_EQ(next.at("ssh").Parameters.at("port").Value.toCompactText(), c.portValue) << label;
    // Setting a value leaves the rest of the parameter's description alone, here its declared
    // type.
    EXPECT_EQ(next.at("ssh").Parameters.at("port").Type, "int") << label;
  }
}

// Names given by the user, as slug or ID, are looked up in the factory's list, then matched with
// the project's distributions. The result follows the project's order, whatever order the flags
// had, and leaves out those the project has not set.
TEST_F(AppRecord, DistributionsMergedWithTheProjects) {
  const char* a = "d0000000-0000-4000-8000-00000000000a";
  const char* b = "d0000000-0000-4000-8000-00000000000b";
  const char* m = "d0000000-0000-4000-8000-00000000000c";
  const char* unset = "d0000000-0000-4000-8000-00000000000d";
  // The factory's distributions (external projects).
  nlohmann::json list = nlohmann::json::array();
  for (auto [id, slug] : {std::pair{a, "dist-a"}, {b, "dist-b"}, {m, "dist-m"}, {unset, "dist-unset"}})
    list.push_back({{"id", id}, {"slug", slug}, {"type", "external"}});
  // The four entries fit in one page of 50, so a single answer holds the whole list.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/projects"},
                    {"body", {{"data", list}, {"page", 1}, {"per_page", 50}, {"total_entries", 4}}}});
  // A copy of the fixture's project keeps its ID and the slug "alpha", which the log messages
  // checked at the end quote.
  VNProjectFull prj = project;
  prj.Distributions = std::vector<VNDistro>{distro(a, "dist-a", true, false), distro(b, "dist-b", true, false),
                                            distro(m, "dist-m", true, true), distro(unset, "dist-unset", false, false)};
  VNProjectFull noMandatory = prj;
  // Drops dist-m, third in the list. While the project has a mandatory distribution it is kept in
  // any case, so the error about nothing being left could not be reached.
  noMandatory.Distributions.erase(noMandatory.Distributions.begin() + 2);

  struct Case {
    std::vector<std::string> mandatory, optional;
    const VNProjectFull* project;
    std::vector<std::string> sent;  // slug:set:mandatory of each added distribution
    std::string error = {};
  };
  const Case cases[] = {
      // Nothing named: the project's set ones, as they are.
      {{}, {}, &prj, {"dist-a:1:0", "dist-b:1:0", "dist-m:1:1"}},
      // Optional beats mandatory; the project's mandatory one stays; the others go unset.
      {{"dist-a"}, {"dist-a"}, &prj, {"dist-a:1:0", "dist-b:0:0", "dist-m:1:1"}},
      {{"dist-b"}, {}, &prj, {"dist-a:0:0", "dist-b:1:1", "dist-m:1:1"}},
      {{}, {"dist-m"}, &prj, {"dist-a:0:0", "dist-b:0:0", "dist-m:1:1"}},
      {{b}, {"dist-a"}, &prj, {"dist-a:1:0", "dist-b:1:1", "dist-m:1:1"}},
      // Known to the factory but not set in the project: ignored, and then nothing is left.
      {{"dist-unset"},
       {},
       &noMandatory,
       {},
       "no distribution (matching with the project ones) have been found. Please provide at least one"},
      {{"ghost"}, {}, &prj, {}, "no distribution has been found with the identifier \"ghost\""},
  };
  for (const auto& c : cases) {
    VNApplicationFull app;
    // A record's own entries stay first (the sample's, for a creation from a sample).
    app.Distributions = std::vector<VNDistro>{distro("d0000000-0000-4000-8000-0000000000ff", "own", true, false)};
    // For {"dist-b"} as mandatory, dist-a is neither named nor mandatory and goes unset (0:0),
    // dist-b becomes 1:1, and dist-m keeps the project's 1:1.
    Error e = fillDistInfo(c.mandatory, c.optional, *c.project, app);
    const std::string label = ::testing::PrintToString(c.mandatory) + ::testing::PrintToString(c.optional);
    if (!c.error.empty()) {
      ASSERT_TRUE(e) << label;
      EXPECT_EQ(e.message(), c.error) << label;
      continue;
    }
    ASSERT_FALSE(e) << label << e.message();
    std::vector<std::string> got;
    // Starts at 1 to pass over the record's own entry, which is checked separately below.
    for (size_t i = 1; i < app.Distributions.size(); ++i) {
      const auto& d = app.Distributions[i];
      got.push_back(d.Slug + ":" + (d.Set ? "1" : "0") + ":" + (d.Mandatory ? "1" : "0"));
    }
    EXPECT_EQ(app.Distributions.front().Slug, "own") << label;
    EXPECT_EQ(got, c.sent) << label;
  }
  // Read once after the loop, so it covers the cases together; the first message comes from the
  // case naming nothing.
  const std::string log = logText();
  EXPECT_NE(log.find("no distribution set by user, using the one(s) from alpha project"), std::string::npos);
  // The message names the distribution by its ID and the project by its slug.
  EXPECT_NE(
      log.find(std::string("the distribution ") + m + " is mandatory for the project alpha, setting it anyway..."),
      std::string::npos);
}

// The number in front of each key keeps the options in bit order when sorted; by bare name,
// dist_branch would come first and take the wrong bit.
TEST(AppSrpmField, KeysInAlphabeticalOrderGiveTheBits) {
  // A round trip through the prefixed map: 11 is 1 + 2 + 8, so only 3_dist_branch is off.
  EXPECT_EQ(convertAutoSrpmBuildSettingsToInt(intToAutoSrpmRebuildOptions(11).first).Value, 11);
  EXPECT_EQ(convertAutoSrpmBuildSettingsToInt(
                {{"1_pkg_changes", true}, {"2_meta_changes", false}, {"3_dist_branch", true}, {"4_no_srpm_bld", false}})
                .Value,
            5);
  // With no option at all the sum is 0, and not the creation default of 15.
  EXPECT_EQ(convertAutoSrpmBuildSettingsToInt({}).Value, 0);
}

}  // namespace
}  // namespace vn::cmd
