// The command kit: what a command's declared needs write into the tree, and what its handler
// wrapper checks before the handler runs.
#include "cmd/kit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

using Annotations = std::map<std::string, std::string>;

// The whole annotation map is compared, so a need that writes one key too many fails just as a
// missing key does.
TEST(CommandKit, NeedsWriteTheAnnotationsThePreRunReads) {
  struct Case {
    Needs needs;
    Annotations want;
  };
  // Needs combine with |, and each contributes its own key. The factory need writes nothing: an
  // absent key stands for the default, and need::nothing is what turns that connection off with
  // "FALSE".
  const Case cases[] = {
      {need::factory, {}},
      {need::nothing, {{kAnnotBckConnect, "FALSE"}}},
      {need::events | need::completeArgs, {{kAnnotBckWsConnect, "TRUE"}, {kAnnotArgNeedBck, "TRUE"}}},
      {need::completeFlags | need::events, {{kAnnotBckWsConnect, "TRUE"}, {kAnnotFlagNeedBck, "TRUE"}}},
      {need::localBuilder, {{kAnnotLadConnect, "TRUE"}}},
      {need::nothing | need::localBuilder, {{kAnnotBckConnect, "FALSE"}, {kAnnotLadConnect, "TRUE"}}},
  };
  for (const auto& c : cases) {
    auto cmd = make({.use = "x", .needs = c.needs});
    EXPECT_EQ(cmd->annotations, c.want);
  }
}

TEST(CommandKit, SpecFillsTheCommandAndGroupsStayWithoutHandler) {
  cli::Command root("vn-cli");
  // add() returns a reference to the new command, which then serves as the parent of the next one.
  auto& grp = add(root, {.use = "things", .aliases = {"th"}, .shortHelp = "Things group"});
  auto& leaf = add(grp, {.use = "get <id>",
                         .shortHelp = "Get a thing",
                         .longHelp = "Get one thing",
                         .run = [](Ctx&) { return Error(); },
                         .hidden = true});
  // No .run was given, so the group gets no handler; wrapping an empty one would make it look
  // runnable.
  EXPECT_FALSE(grp.runnable());
  EXPECT_EQ(grp.aliases, std::vector<std::string>{"th"});
  EXPECT_TRUE(leaf.runnable());
  EXPECT_TRUE(leaf.hidden);
  EXPECT_EQ(leaf.long_, "Get one thing");
  // Only the first word of "get <id>" becomes the name, so the placeholder stays out of the path.
  EXPECT_EQ(leaf.commandPath(), "vn-cli things get");
}

// Gives the state a printer that writes both of its streams into a string, for tests that call a
// handler directly without the root's pre-run.
class WithPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = printer::InitVNPrinter(&state().cliLogger, false, true, &out_, &out_);
    ASSERT_TRUE(p);
    state().cliPrinter = *p;
  }
  // The printer was given the address of out_, so it is dropped here, before the fixture's members
  // are destroyed.
  void TearDown() override { state().cliPrinter.reset(); }
  std::ostringstream out_;
};

TEST_F(WithPrinter, HandlerOfAFactoryCommandDoesNotRunWithoutTheConnection) {
  bool ran = false;
  // No needs are named, which leaves the default: a factory command.
  auto cmd = make({.use = "x", .run = [&](Ctx&) {
                     ran = true;
                     return Error();
                   }});
  Error e = cmd->runE(*cmd, {});
  EXPECT_FALSE(ran);
  EXPECT_EQ(e.message(), "internal error: the factory connection is not open");

  // need::nothing lifts the factory check, so the wrapper gets as far as the one for the local
  // builder.
  auto local = make({.use = "y", .run = [&](Ctx&) { return Error(); }, .needs = need::nothing | need::localBuilder});
  EXPECT_EQ(local->runE(*local, {}).message(), "internal error: the local-builder connection is not open");
}

TEST_F(WithPrinter, HandlerReadsTypedFlagsThroughItsContext) {
  std::string seen;
  auto cmd = make({.use = "x",
                   .run =
                       [&](Ctx& x) {
                         auto name = x.text("name");
                         auto verbose = x.flag("verbose");
                         auto wrong = x.flag("name");  // a text flag read as a bool
                         // Each part stands for one read, so the expected "abc verbose refused
                         // given" covers the text, the bool, the refused type mismatch and the
                         // given check at once.
                         seen = *name + (*verbose ? " verbose" : "") + (wrong ? "" : " refused") +
                                (x.given("name") ? " given" : "");
                         return Error();
                       },
                   .needs = need::nothing});
  // The flags may be defined after make(), since the handler looks them up only when it runs.
  cmd->flags().String("name", "n", "", "");
  addVerbose(*cmd);
  ASSERT_FALSE(cmd->flags().set("name", "abc"));
  ASSERT_FALSE(cmd->flags().set("verbose", "true"));
  ASSERT_FALSE(cmd->runE(*cmd, {}));
  EXPECT_EQ(seen, "abc verbose refused given");
}

}  // namespace
}  // namespace vn::cmd
