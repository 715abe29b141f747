/*
 * Checks how paths from settings are expanded and cleaned, and how the file system is asked about
 * them. The tests use the real environment, password database and temporary directory, so expected
 * values are partly computed at run time. ResolveEnvVar returns a path together with an error and
 * the name of the undefined variable, and the tests check all three.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vnutils/filepath.h"

namespace vn::vnutils {
namespace {

namespace fs = std::filesystem;

// The home directory comes from the password database, not from HOME, so the expected value holds
// even where HOME is set to something else. A user without an entry gives an empty text.
std::string passwdHome() {
  passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_dir : "";
}

TEST(Exists, OnlyNotFoundIsFalse) {
  std::string dir = fs::temp_directory_path() / ("vn-exists-" + std::to_string(::getpid()));
  fs::create_directory(dir);
  std::ofstream(dir + "/f") << "x";
  EXPECT_TRUE(Exists(dir));
  EXPECT_TRUE(Exists(dir + "/f"));
  EXPECT_FALSE(Exists(dir + "/missing"));
  EXPECT_FALSE(Exists(dir + "/missing/below"));
  EXPECT_TRUE(Exists(dir + "/f/below")) << "a file used as a directory cannot be examined, which is not 'missing'";
  fs::create_symlink(dir + "/nowhere", dir + "/dangling");
  // The link itself is there, but Exists follows it and reports on the missing target.
  EXPECT_FALSE(Exists(dir + "/dangling"));
  fs::remove_all(dir);
}

TEST(GetExePath, DirectoryOfThisTestProgram) {
  std::string d = GetExePath();
  ASSERT_FALSE(d.empty());
  EXPECT_TRUE(d.starts_with("/"));
  // The test program must be called unit_vnutils; renaming it breaks this check.
  EXPECT_TRUE(fs::exists(d + "/unit_vnutils")) << d;
}

TEST(ResolveEnvVar, ExpansionAndCleaning) {
  ::setenv("USER", "ann", 1);
  ::setenv("VN_T_DOLLAR", "$1 and ${VN_T_PLAIN} and $HOME", 1);
  ::setenv("VN_T_PLAIN", "plain", 1);
  ::setenv("VN_T_ABS", "/var/log/", 1);
  const std::string exeParent = fs::path(GetExePath()).parent_path().string();
  // Expansion comes before cleaning, which is why "${EXEPATH}/../log" ends up beside the program's
  // directory and the doubled slash after VN_T_ABS goes away. Only a leading "~/" with something
  // after it means the home directory. "$NAME" without braces, empty braces and an unclosed brace
  // are plain text.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"~/logs/${USER}/cli.log", passwdHome() + "/logs/ann/cli.log"},
      {"~", "~"},
      {"~/", "~"},
      {"~user/x", "~user/x"},
      {"stderr", "stderr"},
      {"/a//b/./c/../d", "/a/b/d"},
      {"${EXEPATH}/../log", exeParent + "/log"},
      {"/x/${VN_T_DOLLAR}", "/x/$1 and ${VN_T_PLAIN} and $HOME"},  // values are never expanded again
      {"${VN_T_PLAIN}-${VN_T_PLAIN}.log", "plain-plain.log"},
      {"${VN_T_ABS}/vn.log", "/var/log/vn.log"},
      {"/a/${unterminated", "/a/${unterminated"},
      {"/a/${}/b", "/a/${}/b"},
      {"/a/$VN_T_PLAIN", "/a/$VN_T_PLAIN"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    ResolvedPath r = ResolveEnvVar(in);
    EXPECT_TRUE(r.ok()) << r.err.message();
    EXPECT_TRUE(r.undefinedVar.empty());
    EXPECT_EQ(r.path, want);
  }
}

TEST(ResolveEnvVar, UndefinedVariableIsReportedToTheCaller) {
  ::unsetenv("VN_T_UNSET");
  ::setenv("VN_T_EMPTY", "", 1);
  ::setenv("VN_T_SET", "set", 1);
  struct Case {
    const char* in;
    const char* var;
    const char* partial;
  };
  // A variable set to an empty text counts as undefined. The others are still expanded, but the
  // path is not cleaned, so the third row keeps its double slash. Only the undefined reference
  // stays as written.
  const Case cases[] = {
      {"/logs/${VN_T_UNSET}/x.log", "VN_T_UNSET", "/logs/${VN_T_UNSET}/x.log"},
      {"/logs/${VN_T_EMPTY}", "VN_T_EMPTY", "/logs/${VN_T_EMPTY}"},
      {"/${VN_T_SET}//${VN_T_UNSET}/${VN_T_SET}", "VN_T_UNSET", "/set//${VN_T_UNSET}/set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ResolvedPath r = ResolveEnvVar(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err.message(), std::string("ERROR: ") + c.var + " env variable not defined");
    EXPECT_EQ(r.undefinedVar, c.var);
    EXPECT_EQ(r.path, c.partial);
  }
}

}  // namespace
}  // namespace vn::vnutils
