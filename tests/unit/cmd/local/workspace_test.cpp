// The host roots, the package-directory test and the local build configurations.
#include "cmd/local/workspace.h"

#include <gtest/gtest.h>

#include "cli/command.h"
#include "local_support.h"

namespace vn::cmd {
namespace {

namespace fs = std::filesystem;

using testing::localConfig;
using testing::LocalTest;
using testing::readAll;

// Sets up both roots with the package prj/pkg and records them for the connection. Tests that need
// other roots call record again, which replaces these values.
class Workspace : public LocalTest {
 protected:
  void SetUp() override {
    LocalTest::SetUp();
    pkgs = path("w/gitpkgs");
    srcs = path("w/gitsources");
    fs::create_directories(pkgs + "/prj/pkg/sub");
    fs::create_directories(srcs + "/prj/pkg");
    // This sibling's path starts with the full text of the packages root, so a plain prefix
    // comparison would take it for a directory inside that root.
    fs::create_directories(pkgs + "-old/prj/pkg");
    record(pkgs, srcs);
  }
  std::string pkgs, srcs;
};

TEST_F(Workspace, RootPrecedenceRecordThenFlagThenEnvironmentThenFile) {
  // The settings as the program binds them: the -P option of `local package`, VN_ variables and
  // the configuration file.
  cli::Command package("package");
  // The default given here must not hide weaker sources: in the last row the option is not given,
  // and the value of the file is expected instead of this path.
  cli::Flag& flag = package.persistentFlags().String("pkgsdir", "P", "~/my_vn_builder_dir/gitpkgs", "");
  const std::string file = path("vn-cli-config.json");
  testing::writeAll(file, R"({"pkgsdir": "/from/file"})");
  // Builds a fresh reader for each row and installs it as the program's settings. The prefix VN
  // makes the key pkgsdir readable from VN_PKGSDIR. The serveralias default is needed because the
  // root look-up fails when no connection matches the alias.
  auto settings = [&] {
    config::Reader r;
    r.setEnvPrefix("VN");
    r.automaticEnv();
    r.setConfigFile(file);
    EXPECT_FALSE(r.readInConfig());
    r.bindFlag("pkgsdir", &flag);
    r.setDefault("serveralias", "default");
    state().settings = r;
  };

  struct Row {
    const char* name;
    std::string recordValue;
    bool flagGiven, envGiven;
    std::string want;
  };
  // Each row takes away the strongest source left, so the next one has to win. An empty
  // recordValue stands for a connection without a recorded root.
  const Row rows[] = {
      {"record wins over all", "/from/record", true, true, "/from/record"},
      {"then the option", "", true, true, "/from/flag"},
      {"then VN_PKGSDIR", "", false, true, "/from/env"},
      {"then the file", "", false, false, "/from/file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    record(r.recordValue, srcs);
    // All rows share one flag object. Without clearing the mark, the value given in the first two
    // rows would still count as given in the last two.
    flag.changed = false;
    if (r.flagGiven) {
      ASSERT_FALSE(package.persistentFlags().set("pkgsdir", "/from/flag"));
    }
    // The else branch also clears a VN_PKGSDIR inherited from the shell that runs the tests, which
    // would otherwise decide the file row.
    if (r.envGiven) {
      ::setenv("VN_PKGSDIR", "/from/env", 1);
    } else {
      ::unsetenv("VN_PKGSDIR");
    }
    settings();
    // The variable is removed right after this call and before the ASSERT, which leaves the test
    // on failure and would let the value leak into later tests.
    auto got = getCustomBuildsDirs("pkgsdir");
    ::unsetenv("VN_PKGSDIR");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, r.want);
  }

  // "~" is the home directory and a relative root is made absolute.
  record("~/pkgs", "rel/srcs");
  EXPECT_EQ(getCustomBuildsDirs("pkgsdir").value(), testing::testHome() + "/pkgs");
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // rel/srcs is not created here, so resolving a root does not require the directory to exist.
  EXPECT_EQ(getCustomBuildsDirs("sourcesdir").value(), dir + "/rel/srcs");
}

TEST_F(Workspace, NoRecordForTheAliasStopsEvenLocalOnlyWork) {
  // Both roots can be found in the settings, so the errors below can come from nothing but the
  // unknown alias.
  state().settings.setDefault("pkgsdir", pkgs);
  state().settings.setDefault("sourcesdir", srcs);
  state().settings.setDefault("serveralias", "other");
  const std::string want = "no connection has been found with the identifier \"other\", please provide an existing one";
  EXPECT_EQ(getCustomBuildsDirs("pkgsdir").error().message(), want);
  EXPECT_EQ(checkIfInLocalBuildDir(pkgs + "/prj/pkg", true, true).error().message(), want);
  EXPECT_EQ(retrieveAllLocalBldConfigs().second.message(), want);

  // An empty root is refused instead of becoming the working directory.
  record("", srcs);
  // The alias is known again, so the look-up gets as far as the root, which is now empty in both
  // the record and the settings.
  state().settings.setDefault("serveralias", "default");
  state().settings.setDefault("pkgsdir", "");
  EXPECT_EQ(getCustomBuildsDirs("pkgsdir").error().message(), "the \"gitpkgs/\" directory path is not set");
}

TEST_F(Workspace, BuildDirsMustExistExceptTheSourcesOfAPackage) {
  // An empty argument asks for the two roots themselves; "prj/pkg" below is appended to each root.
  auto both = getAndChecksBuildDirs("");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->sources, srcs);
  EXPECT_EQ(both->packages, pkgs);

  auto pkg = getAndChecksBuildDirs("prj/pkg");
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->packages, pkgs + "/prj/pkg");

  // No sources clone yet: accepted; no gitpkg directory: the file system's error.
  fs::create_directories(pkgs + "/prj/nosrc");
  EXPECT_TRUE(getAndChecksBuildDirs("prj/nosrc"));
  EXPECT_EQ(getAndChecksBuildDirs("prj/none").error().message(),
            "stat " + pkgs + "/prj/none: no such file or directory");
  // A package may lack its sources directory, but the sources root itself must exist.
  fs::remove_all(srcs);
  EXPECT_EQ(getAndChecksBuildDirs("").error().message(), "stat " + srcs + ": no such file or directory");
}

TEST_F(Workspace, PackageDirectoryIsExactlyProjectAndPackageBelowARoot) {
  struct Row {
    std::string path;
    // packages and sources choose which roots the path is tested against; want is the expected
    // answer.
    bool packages, sources, want;
  };
  // Exactly two elements must follow a chosen root: "/prj" has one and "/prj/pkg/sub" has three,
  // so both are refused. The same srcs path changes from false to true with the flags, and a
  // trailing slash does not count as an element.
  const Row rows[] = {
      {pkgs + "/prj/pkg", true, true, true},      {pkgs + "/prj", true, true, false},
      {pkgs + "/prj/pkg/sub", true, true, false}, {srcs + "/prj/pkg", true, false, false},
      {srcs + "/prj/pkg", false, true, true},     {pkgs + "/prj/pkg", false, true, false},
      {pkgs + "-old/prj/pkg", true, true, false},  // a sibling whose name starts like the root
      {pkgs + "/prj/pkg/", true, true, true},     {pkgs, true, true, false},
  };
  for (const auto& r : rows) {
    auto got = checkIfInLocalBuildDir(r.path, r.packages, r.sources);
    // A path outside the roots gives the value false, not an error.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, r.want) << r.path << " packages=" << r.packages << " sources=" << r.sources;
  }
}

TEST_F(Workspace, PathInsideARootStopsAtElementBoundaries) {
  EXPECT_TRUE(isPathInside("/home/u/pkgs", "/home/u/pkgs"));
  EXPECT_TRUE(isPathInside("/home/u/pkgs/p/a", "/home/u/pkgs"));
  // The root's text matches, but the next character is "-" and not "/", so this is a different
  // directory.
  EXPECT_FALSE(isPathInside("/home/u/pkgs-old/p/a", "/home/u/pkgs"));
  EXPECT_FALSE(isPathInside("/home/u/pk", "/home/u/pkgs"));
  // "/" already ends in a slash. Adding another before comparing would look for "//" and match
  // nothing, so this root is a case of its own.
  EXPECT_TRUE(isPathInside("/anything", "/"));
}

TEST_F(Workspace, NamesThatWouldEscapeTheTreeAreRefused) {
  // The length 3 is needed for the last name: built from the bare literal, the string would stop
  // at the NUL and become the harmless "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_TRUE(checkPathElement("package name", bad)) << bad;
    EXPECT_TRUE(retrieveOneLocalBldConfig(bad, "pkg").error().message().starts_with("the project slug"));
  }
  EXPECT_EQ(checkPathElement("package name", "..").message(),
            "the package name \"..\" cannot be used as a directory name");
  // Dots inside a name are accepted; "." and ".." are refused as whole names.
  EXPECT_FALSE(checkPathElement("package name", "my-pkg.1"));
}

TEST_F(Workspace, ConfigurationFileBytesAndLookup) {
  auto c = localConfig("prj", "app", "pkg");
  c.SourcesDir = srcs;
  c.PackagesDir = pkgs;
  // A list without a value is written as null, not as an empty array and not left out.
  c.ArchsList.reset();
  const std::string file = pkgs + "/prj/pkg/.vn-cli/local_build_config.json";
  config(pkgs, "prj/pkg", c);
  EXPECT_EQ(readAll(file), "{\n\t\"sources_dir\": \"" + srcs + "\",\n\t\"packages_dir\": \"" + pkgs +
                               "\",\n\t\"branch\": \"\",\n\t\"app_pkg_name\": \"pkg\",\n\t\"app_slug\": \"app\",\n\t"
                               "\"project_slug\": \"prj\",\n\t\"distros_list\": null,\n\t\"archs_list\": null\n}");
  EXPECT_EQ(testing::modeOf(file), 0600u);

  // Given the gitpkg directory or its workspace directory, the same file.
  for (const std::string& at : {pkgs + "/prj/pkg", pkgs + "/prj/pkg/.vn-cli", pkgs + "/prj/pkg/.vn-cli/"}) {
    // All three spellings must lead to one file, so a path that already names the workspace
    // directory must not get a second ".vn-cli".
    auto got = getLocalBuildConfig(at, true);
    ASSERT_TRUE(got) << at << ": " << got.error().message();
    EXPECT_EQ(got->path, file);
    EXPECT_EQ(got->cfg.AppSlug, "app");
  }
  // A package whose name holds ".vn-cli" is no workspace directory.
  auto odd = localConfig("prj", "odd", "tools.vn-cli");
  config(pkgs, "prj/tools.vn-cli", odd);
  auto oddGot = getLocalBuildConfig(pkgs + "/prj/tools.vn-cli", true);
  ASSERT_TRUE(oddGot) << oddGot.error().message();
  EXPECT_EQ(oddGot->path, pkgs + "/prj/tools.vn-cli/.vn-cli/local_build_config.json");
  EXPECT_EQ(oddGot->cfg.AppSlug, "odd");

  auto one = retrieveOneLocalBldConfig("prj", "pkg");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->PackagesDir, pkgs);

  // Missing: the path to create it at, and an error only when asked.
  auto none = getLocalBuildConfig(pkgs + "-old/prj/pkg", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path, pkgs + "-old/prj/pkg/.vn-cli/local_build_config.json");
  EXPECT_EQ(none->cfg.AppSlug, "");
  EXPECT_EQ(getLocalBuildConfig(pkgs + "-old/prj/pkg", true).error().message(),
            "stat " + none->path + ": no such file or directory");

  // Corrupt: the decoding error, and the file stays as it was.
  testing::writeAll(file, "{\"app_slug\": 12");
  EXPECT_TRUE(getLocalBuildConfig(pkgs + "/prj/pkg", true).error().message().starts_with("invalid JSON"));
  EXPECT_TRUE(retrieveOneLocalBldConfig("prj", "pkg").error());
  EXPECT_EQ(readAll(file), "{\"app_slug\": 12");
}

TEST_F(Workspace, AllConfigurationsLaterInTheWalkWin) {
  auto first = localConfig("prj", "app", "first");
  auto later = localConfig("prj", "app", "later");
  config(pkgs, "prj/pkg", first);
  // The map key comes from the slugs inside the file, not from the directory: zz/copy yields
  // "prj/app" again and replaces the entry of prj/pkg. Three files therefore give two entries.
  config(pkgs, "zz/copy", later);  // same project and application, met later
  config(pkgs, "other/thing", localConfig("other", "thing", "thing"));
  auto [all, err] = retrieveAllLocalBldConfigs();
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("prj/app").AppPkgName, "later");
  EXPECT_EQ(all.at("other/thing").AppPkgName, "thing");

  // A corrupt one stops the walk with what was read before it.
  testing::writeAll(pkgs + "/zz/copy/.vn-cli/local_build_config.json", "[");
  auto [some, bad] = retrieveAllLocalBldConfigs();
  EXPECT_TRUE(bad);
  // The size is 2 as before, but "prj/app" now comes from prj/pkg, since the walk stopped before
  // it could be replaced.
  EXPECT_EQ(some.size(), 2u);  // "other" and "prj" come before "zz"
}

TEST_F(Workspace, SecretFileOnlyWhenPresent) {
  EXPECT_EQ(checkSecretFilePath(pkgs + "/prj/pkg"), "");
  testing::writeAll(pkgs + "/prj/pkg/.vn-cli/secrets.json", "{}");
  // The result is relative to the package directory, and an absent file gives an empty string.
  EXPECT_EQ(checkSecretFilePath(pkgs + "/prj/pkg"), ".vn-cli/secrets.json");
}

}  // namespace
}  // namespace vn::cmd
