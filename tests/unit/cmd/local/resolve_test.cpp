// Which package a local package command means: from the current directory or the argument, in
// the local mode (configurations on disk) and the factory mode (against the fake factory through
// the identification seam), with the step lines, the word split, the build target and the
// directories of clean.
#include "cmd/local/resolve.h"

#include <gtest/gtest.h>

#include "../../vnxxxapi/endpoints_support.h"
#include "cli/command.h"
#include "local_support.h"

namespace vn::cmd {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::localConfig;
using vnapiv1::VNApplicationFull;

// Builds the disk layouts that the tests below resolve against: package roots holding local
// configurations, matching source trees, and a connection record that names one pair of roots at a
// time. The tests set the current directory, the arguments and the flags, then compare the
// application, paths, messages or printed steps that come back. The current directory and the
// connection record are shared by the whole process, and cmd keeps its flags for a whole test, so
// a table that depends on them sets them again in each row.
class Resolve : public testing::LocalTest {
 protected:
  void SetUp() override {
    // Must come first: path() needs the scratch directory and record() the configuration
    // directory, and both are made there.
    LocalTest::SetUp();
    // Three layouts: the default root names, custom names, and a "gitsources" above the roots.
    roots = {{path("w/gitpkgs"), path("w/gitsources")},
             {path("data/pkg"), path("data/src")},
             {path("gitsources/x/gitpkgs"), path("gitsources/x/gitsources")}};
    for (size_t i = 0; i < roots.size(); ++i) {
      config(roots[i].first, "alpha/hello", localConfig("alpha", "hello", "hello", {"velnora-9"}));
      fs::create_directories(roots[i].first + "/alpha/hello/sub");
      fs::create_directories(roots[i].second + "/alpha/hello");
    }
    // One application slug in two projects, with their own package names.
    config(pkgs(), "a/app-a", localConfig("a", "app", "app-a"));
    // The slug "app" now exists in projects a and b, so the slug alone cannot decide; only
    // --project or the current directory can.
    config(pkgs(), "b/app-b", localConfig("b", "app", "app-b"));
    // "gitpkgs-old" begins with the same characters as the root "gitpkgs". A bare string prefix
    // test would take w/gitpkgs-old/alpha/hello for a package of that root, so the comparison has
    // to end at a path separator.
    config(pkgs() + "-old", "alpha/hello", localConfig("alpha", "hello", "hello"));
    // Selects the pair that pkgs() and srcs() return, so a test that never calls useRoots() sees
    // the record and these helpers agree.
    useRoots(0);

    cmd.flags().String("project", "", "", "");
    cmd.flags().String("arch", "a", "aarch64", "");
    cmd.flags().String("distro", "d", "", "");
  }
  // Overwrites the record of alias "default". Rows may switch roots within one test, so resolving
  // has to follow the record as it stands at the call.
  void useRoots(size_t i) { record(roots[i].first, roots[i].second); }
  const std::string& pkgs() const { return roots[0].first; }
  const std::string& srcs() const { return roots[0].second; }
  Ctx ctx(const std::vector<std::string>& args) { return Ctx(cmd, args, *printer, nullptr, nullptr); }
  // Moves the whole process, not just this test; TearDown() goes back to the saved directory
  // before the scratch tree is deleted.
  void cd(const std::string& d) { ASSERT_EQ(::chdir(d.c_str()), 0) << d; }

  // Packages root first, sources root second. Index 0 is the pair behind pkgs() and srcs(), which
  // return references into this vector, so it must not be refilled while one is held.
  std::vector<std::pair<std::string, std::string>> roots;
  cli::Command cmd{"status"};
};

const char kNotInPackage[] =
    "vn-cli is not able to find the right application: no application slug is specified and you are not in a valid "
    "local-builder directory";

// Resolves each row in local mode, the final true of getLocalApp, so that everything comes from
// the configurations on disk. A row from a directory must also leave the project it found in
// --project, while an argument leaves the flag as it was typed.
TEST_F(Resolve, LocalModeFromTheDirectoryOrTheArgument) {
  struct Row {
    const char* name;
    size_t roots;
    std::string cwd;  // relative to the scratch directory
    std::vector<std::string> args;
    std::string project;  // typed --project, when not empty
    std::string wantPkg;  // package name of the resolved configuration (slug "hello" or "app"), or
    std::string wantError;
    std::string wantProject;  // --project afterwards
  };
  // The working directory has to be the package directory itself: alpha/hello resolves under
  // either root, but alpha/hello/sub does not. An argument makes the directory irrelevant.
  const Row rows[] = {
      {"packages side", 0, "w/gitpkgs/alpha/hello", {}, "", "hello", "", "alpha"},
      {"sources side, default roots", 0, "w/gitsources/alpha/hello", {}, "", "hello", "", "alpha"},
      {"sources side, custom roots", 1, "data/src/alpha/hello", {}, "", "hello", "", "alpha"},
      {"a gitsources above the roots", 2, "gitsources/x/gitsources/alpha/hello", {}, "", "hello", "", "alpha"},
      {"from the directory, a slug of two projects", 0, "w/gitpkgs/b/app-b", {}, "", "app-b", "", "b"},
      {"a sub-directory is no package", 0, "w/gitpkgs/alpha/hello/sub", {}, "", "", kNotInPackage, ""},
      {"a sibling of the root is no package", 0, "w/gitpkgs-old/alpha/hello", {}, "", "", kNotInPackage, ""},
      {"outside both roots", 0, "", {}, "", "", kNotInPackage, ""},
      {"an argument, from anywhere", 0, "", {"hello"}, "", "hello", "", ""},
      {"one slug in two projects",
       0,
       "",
       {"app"},
       "",
       "",
       "no local configuration has been found for this application and project",
       ""},
      {"one slug in two projects, --project b", 0, "", {"app"}, "b", "app-b", "", "b"},
      {"one slug in two projects, --project of neither",
       0,
       "",
       {"app"},
       "c",
       "",
       "no local configuration has been found for this application and project",
       "c"},
      {"a slug only the factory knows",
       0,
       "",
       {"world"},
       "",
       "",
       "no application has been found locally with the slug \"world\"",
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    useRoots(r.roots);
    // Clears what the previous rows left. Without it, the "b" written while resolving from b/app-b
    // would still be in --project when the row with the bare argument "app" runs, and that row
    // would find app-b instead of failing.
    cmd.flags().lookup("project")->changed = false;
    ASSERT_FALSE(cmd.flags().set("project", r.project));
    // Written by hand after set(), so that the flag counts as typed exactly when the row gives a
    // project: "b" makes it true, an empty value false.
    cmd.flags().lookup("project")->changed = !r.project.empty();
    cd(path(r.cwd));
    Ctx x = ctx(r.args);
    auto app = getLocalApp(x, r.args, true);
    if (!r.wantError.empty()) {
      ASSERT_FALSE(app);
      EXPECT_EQ(app.error().message(), r.wantError);
    } else {
      ASSERT_TRUE(app) << app.error().message();
      EXPECT_EQ(app->PackageName, r.wantPkg);
      // Slug and project are worked out from the package name: "app-b" gives app and b, "hello"
      // gives hello and alpha. A new row resolving to app-a, whose project is a, needs these two
      // checks extended.
      EXPECT_EQ(app->Slug, r.wantPkg.starts_with("app") ? "app" : "hello");
      EXPECT_EQ(app->Parent.Slug, r.wantPkg == "app-b" ? "b" : "alpha");
      EXPECT_TRUE(app->ID.isNil());
    }
    EXPECT_EQ(cmd.flags().getString("project").value(), r.wantProject);
    // Set from the directory, it reads back as typed.
    EXPECT_EQ(cmd.flags().changed("project"), !r.wantProject.empty());
  }
  // Read once after all rows: getLocalApp itself prints nothing, on success or on failure. The
  // step lines belong to getLocalContext.
  EXPECT_EQ(printed(), "");
}

TEST_F(Resolve, ContextStepLinesAndTheirMarks) {
  // A step's text ends in a tab with no newline, and its mark follows on the same line. Expected
  // output is therefore a plain concatenation: step1 + ok + step2 + ko means the first step passed
  // and the second failed.
  const std::string step1 = "\x1b[0000mRetrieve application details...\t\x1b[0000m";
  const std::string step2 = "\x1b[0000mCheck local-builder configuration...\t\x1b[0000m";
  const std::string ok = "\x1b[0032m[OK]\n\x1b[0000m";
  const std::string ko = "\x1b[0031m[KO]\n\x1b[0000m";
  // A configuration moved by hand, and one whose project slug would leave the packages root.
  config(pkgs(), "zz/copy", localConfig("c", "moved", "gone"));
  // The path comes from the names inside the configuration, not from where the file lies: zz/copy
  // leads to c/gone, which does not exist. Here ".." would lead to the packages root's parent plus
  // "x", so it has to be refused as a name before any lookup.
  config(pkgs(), "zz/evil", localConfig("..", "evil", "x"));

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::string lines;
  };
  const Row rows[] = {
      {"both steps pass", {}, "", step1 + ok + step2 + ok},
      {"no such application",
       {"nothing"},
       "no application has been found locally with the slug \"nothing\"",
       step1 + ko},
      {"the gitpkg directory is gone",
       {"moved"},
       "stat " + pkgs() + "/c/gone: no such file or directory",
       step1 + ok + step2 + ko},
      {"a project slug that is no directory name",
       {"evil"},
       "the project slug \"..\" cannot be used as a directory name",
       step1 + ok + step2 + ko},
  };
  // Only the row without arguments takes its package from here. --project is not reset between
  // rows, so the later ones run with what that row left in it, and "moved", of project c, must
  // still be found.
  cd(pkgs() + "/alpha/hello");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (bool quiet : {false, true}) {
      Ctx x = ctx(r.args);
      // The three flags are, in order: append project and package to the roots, use local mode,
      // stay quiet. Quiet may drop the step lines but must change neither the result nor the
      // error.
      auto got = getLocalContext(x, r.args, true, true, quiet);
      if (r.error.empty()) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->packages, pkgs() + "/alpha/hello");
        EXPECT_EQ(got->sources, srcs() + "/alpha/hello");
        EXPECT_EQ(got->app.Slug, "hello");
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), r.error);
      }
      EXPECT_EQ(printed(), quiet ? "" : r.lines);
    }
  }

  // Without the sub-path: the two roots, which must both exist.
  Ctx x = ctx({});
  auto both = getLocalContext(x, {}, false, true, true);
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->packages, pkgs());
  EXPECT_EQ(both->sources, srcs());
}

FakeServer& factory() {
  // Started on the first call and shared by later ones, so requests could pile up across uses; the
  // test below resets it because it compares the whole request log.
  static FakeServer* f = new FakeServer("factory.mjs", {"--no-csrf"});
  return *f;
}

TEST_F(Resolve, FactoryModeAsksTheIdentificationWithTheSettledArguments) {
  factory().reset();
  testing::FactoryClient cli(factory());
  std::vector<std::string> seenArgs;
  std::string seenProject;
  // Stands in for the applications family's identification: slug filter, --project narrowing,
  // then the full record.
  bool askedFull = false;
  AppFromArgsFn identify = [&](cli::Command& c, const std::vector<std::string>& a,
                               bool full) -> Result<VNApplicationFull> {
    seenArgs = a;
    // Saved before the loop, where the name full stands for the fetched record instead of this
    // flag.
    askedFull = full;
    auto project = c.flags().getString("project");
    if (!project) return fail(project.error());
    seenProject = *project;
    vnapiv1::VNApplications list;
    // at(0) throws on an empty list, so the resolver must already have turned the directory
    // alpha/hello into the argument "hello" when it calls this.
    if (Error e = cli.api->ApplicationsListGetOfTypes(list, "", {"standard"}, "slug=" + a.at(0))) return fail(e);
    for (const auto& app : list.Apps) {
      if (!project->empty() && app.Parent.Slug != *project) continue;
      VNApplicationFull full;
      if (Error e = cli.api->ApplicationGet(app.ID.toString(), "", full)) return fail(e);
      return full;
    }
    return fail("not on the factory");
  };

  cd(pkgs() + "/alpha/hello");
  Ctx x = ctx({});
  auto got = getLocalContext(x, {}, true, false, false, identify);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(seenArgs, std::vector<std::string>{"hello"});
  EXPECT_EQ(seenProject, "alpha");
  EXPECT_TRUE(askedFull);
  EXPECT_EQ(got->app.ID.toString(), testing::ids::hello);
  EXPECT_EQ(got->app.PackageName, "hello");
  EXPECT_EQ(got->app.Metadata.Version, "1.1.0");  // the full record
  EXPECT_EQ(got->packages, pkgs() + "/alpha/hello");
  std::vector<std::string> sent;
  for (const auto& e : factory().log())
    sent.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  // Exactly the two requests made by identify, in order: the resolver adds none of its own.
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /api/v1/applications",
                                            "GET /api/v1/applications/" + std::string(testing::ids::hello)}));

  // An argument is passed on as typed, --project untouched.
  cd(dir);
  cmd.flags().lookup("project")->changed = false;
  ASSERT_FALSE(cmd.flags().set("project", ""));
  // Cleared again after set(), since the check below that --project is untouched would otherwise
  // depend on this preparation and not on the resolver.
  cmd.flags().lookup("project")->changed = false;
  Ctx y = ctx({"world"});
  auto world = getLocalApp(y, {"world"}, false, identify);
  ASSERT_TRUE(world) << world.error().message();
  EXPECT_EQ(world->ID.toString(), testing::ids::world);
  EXPECT_FALSE(cmd.flags().changed("project"));

  // What the factory names is checked before it becomes a path.
  AppFromArgsFn hostile = [](cli::Command&, const std::vector<std::string>&, bool) -> Result<VNApplicationFull> {
    VNApplicationFull a;
    a.Slug = "hello";
    a.PackageName = "../../etc";
    a.Parent.Slug = "alpha";
    return a;
  };
  printed();
  // Joined unchecked, w/gitpkgs/alpha/../../etc would come out as w/etc, outside the packages
  // root.
  auto refused = getLocalContext(y, {"hello"}, true, false, true, hostile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the package name \"../../etc\" cannot be used as a directory name");

  // Without the seam the factory mode cannot run, and says so.
  EXPECT_TRUE(getLocalApp(y, {"hello"}, false).error().message().starts_with("internal error"));
}

TEST_F(Resolve, DiffAndCommitWordsSplit) {
  // The file exists only in this package directory. In the rows run elsewhere, "spec.spec" is
  // still listed under files, but it also stays among the identifiers; only on the packages side
  // is it taken out of them.
  testing::writeAll(pkgs() + "/alpha/hello/spec.spec", "Name: hello\n");
  struct Row {
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> ids, files;
  };
  const Row rows[] = {
      {pkgs() + "/alpha/hello", {"app", "spec.spec"}, {"app"}, {"spec.spec"}},
      {dir, {"app", "spec.spec"}, {"app", "spec.spec"}, {"spec.spec"}},
      {dir, {}, {}, {}},
      // The sources side is not a place to pick files from.
      {srcs() + "/alpha/hello", {"app", "spec.spec"}, {"app", "spec.spec"}, {"spec.spec"}},
  };
  for (const auto& r : rows) {
    cd(r.cwd);
    auto w = filterLocalFilesFromArgs(r.args);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->identifiers, r.ids) << r.cwd;
    EXPECT_EQ(w->files, r.files) << r.cwd;
  }
}

TEST_F(Resolve, BuildTargetFromTheConfiguration) {
  config(pkgs(), "p/two", localConfig("p", "two", "two", {"velnora-9", "velnora-10"}, {"aarch64", "x86_64"}));
  config(pkgs(), "p/one", localConfig("p", "one", "one", {"velnora-9"}, {"aarch64"}));
  config(pkgs(), "p/none", localConfig("p", "none", "none", {}, {"aarch64"}));
  struct Row {
    std::string pkg, arch, distro;
    std::string wantArch, wantDistro, error;
  };
  // Without -d, a single configured distribution is chosen, several are an error that lists them,
  // and none gives an empty distribution without failing. Typed values must be in the configured
  // lists: x86_64 suits "two" but not "one".
  const Row rows[] = {
      {"two", "", "", "", "",
       "several distributions have been found for the project \"p\", please specify one with the '-d' flag "
       "(supported distributions: velnora-9, velnora-10)"},
      {"two", "x86_64", "velnora-10", "x86_64", "velnora-10", ""},
      {"two", "", "velnora-8", "", "",
       "the distribution specified (\"velnora-8\") does not exists for this project (\"p\"), please modify the "
       "distribution wanted (supported distributions: velnora-9, velnora-10)"},
      {"one", "", "", "aarch64", "velnora-9", ""},
      {"none", "", "", "aarch64", "", ""},
      {"one", "x86_64", "", "", "",
       "the architecture specified (\"x86_64\") does not exists for this project (\"p\"), please modify the "
       "architecture wanted (supported architectures: aarch64)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pkg + " " + r.arch + " " + r.distro);
    // A new command for each row, with flags set only when the row types them, so no earlier -a or
    // -d carries over and defaults still count as not given.
    cli::Command c("build");
    c.flags().String("arch", "a", "aarch64", "");
    c.flags().String("distro", "d", "", "");
    if (!r.arch.empty()) {
      ASSERT_FALSE(c.flags().set("arch", r.arch));
    }
    if (!r.distro.empty()) {
      ASSERT_FALSE(c.flags().set("distro", r.distro));
    }
    Ctx x(c, {}, *printer, nullptr, nullptr);
    // Filled by hand with just the names that lead to the configuration: project "p" and package
    // "two" point to p/two below the packages root.
    VNApplicationFull app;
    app.Slug = r.pkg;
    app.PackageName = r.pkg;
    app.Parent.Slug = "p";
    auto t = getLocalBuildContext(x, app);
    if (r.error.empty()) {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(t->arch, r.wantArch);
      EXPECT_EQ(t->distro, r.wantDistro);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), r.error);
    }
  }
}

TEST_F(Resolve, DirectoriesToClean) {
  Ctx x = ctx({"hello"});
  auto both = findPathsToDelete(x, {"hello"});
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->sources, srcs() + "/alpha/hello");
  EXPECT_EQ(both->gitpkg, pkgs() + "/alpha/hello");

  // Sources removed by hand: a warning and no sources directory.
  fs::remove_all(srcs() + "/alpha/hello");
  // Has to precede the call, as the warning goes to the program log and not to the printer.
  // logText() then detaches the file before reading it.
  captureLog();
  auto noSources = findPathsToDelete(x, {"hello"});
  ASSERT_TRUE(noSources) << noSources.error().message();
  // An empty path stands for "no sources directory", so a caller must test for it before deleting
  // anything.
  EXPECT_EQ(noSources->sources, "");
  EXPECT_NE(logText().find("No directory found for sources of app 'hello'"), std::string::npos);

  // A configuration left elsewhere names a gitpkg directory that is gone.
  config(pkgs(), "zz/copy", localConfig("c", "moved", "gone"));
  // Unlike missing sources, a missing gitpkg directory is an error, and the message gives the path
  // built from the configuration's own names.
  EXPECT_EQ(findPathsToDelete(x, {"moved"}).error().message(),
            "no directory to clean, path used: '" + pkgs() + "/c/gone'");
}

}  // namespace
}  // namespace vn::cmd
