// Filling a team from the flags of `teams add` and `teams update`: what each mode keeps, the
// visibility read as a bool flag or as a bool text, and the log line of a flag that cannot be
// read.
#include "cmd/accounts/teams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cmd/questions.h"
#include "cmd/state.h"

namespace {

namespace cmd = vn::cmd;
using vn::vnapiv1::VNTeam;

// Checks how team flags are turned into a team record, using the real add and update commands. The
// command tree is built once and kept for the whole process, so a flag set on a command stays set
// until something sets it again. Each test sets flags, calls prepareTeamStruct with true for
// creation or false for update, then inspects the record or the error. The last test uses a
// hand-made command that lacks a flag and reads the log file to see the failure recorded.
vn::cli::Command& teamsCommand(const std::string& name) {
  static vn::cli::Command root("vn-cli", "root");
  static bool built = false;
  if (!built) {
    cmd::initTeamsCmd(root);
    built = true;
  }
  auto found = root.find({"teams", name});
  if (!found) throw std::runtime_error("no teams " + name);
  return *found->first;
}

VNTeam current() {
  VNTeam t;
  t.Name = "Ops";
  t.Description = "the operations team";
  t.Status = "public";
  return t;
}

TEST(TeamsFlags, CreationTakesTheFlagsUpdateKeepsWhatWasNotGiven) {
  auto& add = teamsCommand("add");
  VNTeam created;
  created.Status = "public";  // nothing of the record is kept when creating
  ASSERT_FALSE(add.flags().set("name", "Dev Team"));
  ASSERT_FALSE(cmd::prepareTeamStruct(add, created, true));
  EXPECT_EQ(created.Name, "Dev Team");
  EXPECT_EQ(created.Description, "");
  EXPECT_EQ(created.Status, "private");
  // The name set earlier is still on the shared command, so only the visibility changes between
  // the two calls.
  ASSERT_FALSE(add.flags().set("public", "true"));
  ASSERT_FALSE(cmd::prepareTeamStruct(add, created, true));
  EXPECT_EQ(created.Status, "public");
  ASSERT_FALSE(add.flags().set("name", ""));
  EXPECT_EQ(cmd::prepareTeamStruct(add, created, true).message(), "please provide a name for your team");

  struct Case {
    std::string name, description, visibility;
    VNTeam want;
    std::string err;
  };
  auto with = [](std::string n, std::string d, std::string s) {
    VNTeam t;
    t.Name = std::move(n);
    t.Description = std::move(d);
    t.Status = std::move(s);
    return t;
  };
  // This marker means "not given" for update, which leaves the empty text free to mean "clear the
  // field".
  const std::string keep = cmd::kKeepCurrentValue;
  // For update the visibility is a text read as a bool: "0" and "F" give private, "TRUE" gives
  // public, and "yes" is an error.
  const std::vector<Case> cases = {
      {keep, keep, keep, with("Ops", "the operations team", "public"), ""},
      {"", "", keep, with("", "", "public"), ""},  // emptied on purpose: only creating refuses a name
      {keep, keep, "0", with("Ops", "the operations team", "private"), ""},
      {"Operations", keep, "F", with("Operations", "the operations team", "private"), ""},
      {keep, keep, "TRUE", with("Ops", "the operations team", "public"), ""},
      {keep, keep, "yes", {}, "strconv.ParseBool: parsing \"yes\": invalid syntax"},
  };
  auto& update = teamsCommand("update");
  for (const auto& c : cases) {
    // All three flags are set for every case, because a value from the previous case would
    // otherwise carry over.
    ASSERT_FALSE(update.flags().set("name", c.name));
    ASSERT_FALSE(update.flags().set("description", c.description));
    ASSERT_FALSE(update.flags().set("public", c.visibility));
    VNTeam t = current();
    vn::Error e = cmd::prepareTeamStruct(update, t, false);
    if (!c.err.empty()) {
      EXPECT_EQ(e.message(), c.err) << c.visibility;
      continue;
    }
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(t.Name, c.want.Name) << c.name;
    EXPECT_EQ(t.Description, c.want.Description) << c.description;
    EXPECT_EQ(t.Status, c.want.Status) << c.visibility;
  }
}

TEST(TeamsFlags, AVisibilityThatCannotBeReadIsLoggedWithItsText) {
  // mkstemp writes the final name into this array, so it must be writable and not a pointer to a
  // literal.
  char path[] = "/tmp/vn-teams-log-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_FALSE(cmd::state().cliLogger.openFile(path));
  // This command declares name and description but no public flag, so reading the visibility is
  // the step that fails.
  vn::cli::Command bare("add");
  bare.flags().String("name", "n", "Dev", "");
  bare.flags().String("description", "d", "", "");
  VNTeam t;
  vn::Error e = cmd::prepareTeamStruct(bare, t, true);
  // Detaches the shared logger before the file is read and removed, so later log lines do not go
  // to it.
  cmd::state().cliLogger.setOutput(nullptr);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_EQ(e.message(), "flag accessed but not defined: public");
  // Quotes are backslash-escaped in the log line, and the two spaces before them are part of the
  // text searched for.
  EXPECT_NE(text.find("a problem occurred while getting the  \\\"public\\\" flag"), std::string::npos) << text;
}

}  // namespace
