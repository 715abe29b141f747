// Finding the command, argument rules, the order of the hooks and the texts of --version,
// help and errors.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"
#include "test_tree.h"

namespace vn::cli {
namespace {

using Words = std::vector<std::string>;

// Checks how a command line is resolved, validated and run, mostly through two fixtures. Session
// runs one line on the shared test tree while it is being constructed; HookTree is a small tree
// whose handlers write their calls to a log. The tests then read the returned error, the captured
// streams and the recorded calls, while find() and the argument rules are also called directly.
// Parsed flags and logs stay in a tree after a run, so nearly every run gets a fixture of its own.
// The root holds pointers to the fixture's streams, so a fixture must stay where it was built.
struct Session {
  std::unique_ptr<testing::Tree> t = testing::buildTree();
  std::ostringstream out, err;
  Error e;
  explicit Session(Words args) {
    t->root->setOut(&out);
    t->root->setErr(&err);
    t->root->setArgs(std::move(args));
    // The error is kept and not asserted, because many sessions are meant to fail.
    e = t->root->execute();
  }
};

// The third column is what find() leaves over: the words in their order, without the command names
// it walked through.
TEST(FindTest, WalksNamesAndAliasesSkippingFlagsAndTheirValues) {
  // Skipping a flag's value needs to know which flags take one. In "-C cfg projects --env e1 get
  // p1" both cfg and e1 are passed over, while -F takes none, so the "list" after it is still a
  // command name.
  const std::vector<std::tuple<Words, std::string, Words>> cases = {
      {{"projects", "list"}, "vn-cli projects list", {}},
      {{"prj", "list", "-v"}, "vn-cli projects list", {"-v"}},
      {{"-C", "cfg", "projects", "--env", "e1", "get", "p1"},
       "vn-cli projects get",
       {"-C", "cfg", "--env", "e1", "p1"}},
      {{"--config=x", "projects", "-F", "list"}, "vn-cli projects list", {"--config=x", "-F"}},
      // "list" is the value of --env here, so projects is the command, with nothing left to name
      {{"projects", "--env", "list"}, "vn-cli projects", {"--env", "list"}},
      {{"local", "package", "build", "--package-active-branch", "x"},
       "vn-cli local package build",
       {"--package-active-branch", "x"}},
      {{"zorvik", "build", "--help"}, "vn-cli zorvik", {"build", "--help"}},
      {{"projects", "get", "--", "list"}, "vn-cli projects get", {"--", "list"}},
      {{"projects", "-h", "list"}, "vn-cli projects list", {"-h"}},
  };
  for (auto& [args, path, rest] : cases) {
    auto t = testing::buildTree();
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = t->root->find(args);
    // Has to be an ASSERT, as the lines below dereference the result. The command found belongs to
    // t, which therefore lives as long as the checks.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first->commandPath(), path);
    EXPECT_EQ(r->second, rest);
  }
}

// A name is suggested when it is close in spelling or starts with the typed word in any case.
// "lst" becomes "get" with two changed letters and is still offered that; "projex" is three edits
// from "projects" and gets nothing.
TEST(FindTest, UnknownCommandsWithSuggestions) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"projets"}, "unknown command \"projets\" for \"vn-cli\"\n\nDid you mean this?\n\tprojects\n"},
      {{"PRO"}, "unknown command \"PRO\" for \"vn-cli\"\n\nDid you mean this?\n\tproject-releases\n\tprojects\n"},
      {{"-F", "lcal", "x"}, "unknown command \"lcal\" for \"vn-cli\"\n\nDid you mean this?\n\tlocal\n"},
      {{"projects", "lis"}, "unknown command \"lis\" for \"vn-cli projects\"\n\nDid you mean this?\n\tlist\n"},
      {{"projects", "lst"}, "unknown command \"lst\" for \"vn-cli projects\"\n\nDid you mean this?\n\tget\n\tlist\n"},
      {{"projex"}, "unknown command \"projex\" for \"vn-cli\""},
      {{"wholly-different"}, "unknown command \"wholly-different\" for \"vn-cli\""},
      // hidden commands are never suggested
      {{"projects", "secret-op"}, "unknown command \"secret-op\" for \"vn-cli projects\""},
      {{"complet"}, "unknown command \"complet\" for \"vn-cli\""},
  };
  for (auto& [args, text] : cases) {
    Session r(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_TRUE(r.e);
    EXPECT_EQ(r.e.message(), text);
    // The printed form adds "Error: " and a newline to the message. A message with suggestions
    // already ends in a newline, so a blank line follows it.
    EXPECT_EQ(r.err.str(), "Error: " + text + "\n");
    EXPECT_EQ(r.out.str(), "");
  }
  // A hidden command still runs when typed.
  Session hidden({"projects", "secret-ops", "x"});
  EXPECT_FALSE(hidden.e);
  // A recorded run reads "run:", the command path, a colon and the arguments.
  EXPECT_EQ(hidden.t->calls, Words{"run:vn-cli projects secret-ops:x"});
}

// The rules are called as plain functions on a lone command, so no parsing or hook takes part.
TEST(ArgsRuleTest, Texts) {
  Command c("cmd");
  // Only the part before the tab counts as the valid argument: "zsh" is accepted, and "Z shell" is
  // its description.
  c.validArgs = {"bash", "zsh\tZ shell"};
  // MatchAll reports the first rule that fails: with no arguments the count is refused before the
  // valid list matters, and with "tcsh" the count passes and the list refuses it.
  const std::vector<std::tuple<ArgsRule, Words, std::string>> cases = {
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {ExactArgs(1), {"a"}, ""},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MinimumNArgs(2), {"a", "b", "c"}, ""},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), {"a", "b"}, ""},
      {NoArgs(), {"x y"}, "unknown command \"x y\" for \"cmd\""},
      {NoArgs(), {}, ""},
      {OnlyValidArgs(), {"zsh", "tcsh"}, "invalid argument \"tcsh\" for \"cmd\""},
      {OnlyValidArgs(), {"zsh", "bash"}, ""},
      {ArbitraryArgs(), {"a", "b"}, ""},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {}, "accepts 1 arg(s), received 0"},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {"tcsh"}, "invalid argument \"tcsh\" for \"cmd\""},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {"bash"}, ""},
  };
  for (auto& [rule, args, text] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args) + " -> " + text);
    // A rule that accepts returns an empty Error, whose message is the empty string.
    EXPECT_EQ(rule(c, args).message(), text);
  }
  // The same rule in a full run names the command by its whole path.
  Session r({"completion", "tcsh"});
  EXPECT_EQ(r.err.str(), "Error: invalid argument \"tcsh\" for \"vn-cli completion\"\n");
}

// Records the order in which the flow calls what; lets a pre-run replace what comes after it.
struct HookTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("app");
  // These three only point into the tree; root owns the commands.
  Command* group = nullptr;
  Command* leaf = nullptr;
  Command* other = nullptr;
  Words order;
  std::ostringstream out, err;
  // Returns a handler that logs its label, the name of the command being run and the arguments, as
  // in "leafRun(leaf x)". The name is that of the target, not of the command holding the hook, so
  // the group's hook logs "groupPersistent(leaf x)". The handler keeps this, so it must not
  // outlive the fixture.
  RunFn note(std::string what) {
    return [this, what](Command& c, const Words& a) -> Error {
      std::string s = what + "(" + c.name();
      for (auto& x : a) s += " " + x;
      order.push_back(s + ")");
      return {};
    };
  }
  HookTree() {
    // Initializers are shared by all commands of the process, so leftovers would log into another
    // fixture. This also means that building a second HookTree drops the first one's initializers:
    // finish running one before creating the next.
    Command::resetInitializers();
    Command::onInitialize([this] { order.push_back("init1"); });
    Command::onInitialize([this] { order.push_back("init2"); });
    root->persistentPreRunE = note("rootPersistent");
    // Despite its description this flag is optional until a test marks it as required.
    root->persistentFlags().String("must", "", "", "required persistent");
    auto g = std::make_unique<Command>("group");
    g->persistentPreRunE = note("groupPersistent");
    auto l = std::make_unique<Command>("leaf");
    l->preRunE = note("leafPre");
    l->runE = note("leafRun");
    l->args = MaximumNArgs(1);
    l->flags().String("name", "", "", "required");
    l->flags().String("b-name", "", "", "required too");
    (void)l->markFlagRequired("name");
    (void)l->markFlagRequired("b-name");
    // addCommand takes ownership and returns the stored command, so the pointer stays good after
    // the unique_ptr has been moved from.
    leaf = &g->addCommand(std::move(l));
    group = &root->addCommand(std::move(g));
    auto o = std::make_unique<Command>("other");
    o->preRunE = note("otherPre");
    o->runE = note("otherRun");
    other = &root->addCommand(std::move(o));
    root->setOut(&out);
    root->setErr(&err);
  }
  // The initializers hold this fixture's address and would write into a dead object if a later
  // test ran them.
  ~HookTree() { Command::resetInitializers(); }
  Error run(Words a) {
    root->setArgs(std::move(a));
    return root->execute();
  }
};

TEST(FlowTest, HooksRunInOrderWithTheNearestPersistentPreRun) {
  HookTree h;
  ASSERT_FALSE(h.run({"group", "leaf", "--name", "n", "--b-name=b", "x"}));
  // Only the persistent pre-run closest to the leaf runs: the group's replaces the root's and does
  // not add to it.
  EXPECT_EQ(h.order, (Words{"init1", "init2", "groupPersistent(leaf x)", "leafPre(leaf x)", "leafRun(leaf x)"}));
  HookTree h2;
  ASSERT_FALSE(h2.run({"other", "y"}));
  // "other" has no persistent pre-run of its own, so the search goes up to the root's.
  EXPECT_EQ(h2.order, (Words{"init1", "init2", "rootPersistent(other y)", "otherPre(other y)", "otherRun(other y)"}));
}

TEST(FlowTest, ArgumentRuleFailsBeforeHooksAndRequiredFlagsAfterPreRuns) {
  HookTree h;
  // This line breaks two rules, with two arguments where one is allowed and both required flags
  // missing. The argument rule is checked first and its error is the one returned.
  Error e = h.run({"group", "leaf", "a", "b"});
  EXPECT_EQ(e.message(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(h.order, (Words{"init1", "init2"}));
  HookTree h2;
  e = h2.run({"group", "leaf"});
  // The missing flags are listed by name, not in the order they were declared: "name" was added
  // first.
  EXPECT_EQ(e.message(), "required flag(s) \"b-name\", \"name\" not set");
  EXPECT_EQ(h2.err.str(), "Error: required flag(s) \"b-name\", \"name\" not set\n");
  // The pre-runs have run but leafRun has not, so a pre-run still has the chance to set a required
  // flag.
  EXPECT_EQ(h2.order, (Words{"init1", "init2", "groupPersistent(leaf)", "leafPre(leaf)"}));
  // Required persistent flags are checked on the descendants too.
  HookTree h3;
  (void)h3.root->markFlagRequired("must");
  e = h3.run({"other"});
  EXPECT_EQ(e.message(), "required flag(s) \"must\" not set");
}

// The flow must read runE and preRunE only after the persistent pre-run returns. If it fetched
// them earlier, the log would show otherPre and otherRun.
TEST(FlowTest, PersistentPreRunMayReplaceHandlerAndPreRun) {
  HookTree h;
  h.root->persistentPreRunE = [&h](Command& c, const Words&) -> Error {
    h.order.push_back("rootPersistent");
    c.runE = h.note("replacementRun");
    c.preRunE = [](Command&, const Words&) -> Error { return {}; };
    return {};
  };
  ASSERT_FALSE(h.run({"other", "z"}));
  EXPECT_EQ(h.order, (Words{"init1", "init2", "rootPersistent", "replacementRun(other z)"}));
}

TEST(FlowTest, ErrorsStopTheFlowAndArePrintedOnce) {
  HookTree h;
  h.other->preRunE = [](Command&, const Words&) -> Error { return Error("pre-run failed"); };
  Error e = h.run({"other"});
  EXPECT_EQ(e.message(), "pre-run failed");
  EXPECT_EQ(h.err.str(), "Error: pre-run failed\n");
  EXPECT_EQ(h.out.str(), "");
  // The log stops at the step before the failing one; otherRun never ran.
  EXPECT_EQ(h.order, (Words{"init1", "init2", "rootPersistent(other)"}));
}

// executeFound starts from a command already chosen and takes its arguments as they are. Flags set
// by hand count as given, so only b-name is missing at first.
TEST(FlowTest, ExecuteFoundRunsWithoutParsing) {
  HookTree h;
  ASSERT_FALSE(h.leaf->flags().set("name", "n"));
  Error e = h.leaf->executeFound({"p"});
  EXPECT_EQ(e.message(), "required flag(s) \"b-name\" not set");
  ASSERT_FALSE(h.leaf->flags().set("b-name", "b"));
  // Drops what the refused attempt logged. The second log then shows the hooks alone, without
  // init1 and init2.
  h.order.clear();
  ASSERT_FALSE(h.leaf->executeFound({"p"}));
  EXPECT_EQ(h.order, (Words{"groupPersistent(leaf p)", "leafPre(leaf p)", "leafRun(leaf p)"}));
}

TEST(FlowTest, HelpAndVersionEndTheRunSuccessfully) {
  HookTree h;
  h.root->version = "1.0 (stamp)";
  ASSERT_FALSE(h.run({"--version"}));
  EXPECT_EQ(h.out.str(), "app version 1.0 (stamp)\n");
  HookTree h2;
  h2.root->version = "1.0";
  ASSERT_FALSE(h2.run({"-v"}));
  EXPECT_EQ(h2.out.str(), "app version 1.0\n");
  // The version flag leaves -v alone when the root uses it.
  HookTree h3;
  h3.root->version = "1.0";
  // The version flag is given its shorthand only if "v" is still free, so this flag keeps -v and
  // version is left with its long name.
  h3.root->flags().Bool("verbose", "v", false, "verbose");
  EXPECT_EQ(h3.run({"-v"}).message(), "");
  EXPECT_EQ(h3.out.str().find("version 1.0"), std::string::npos) << "the root is not runnable: its help shows";
  EXPECT_EQ(h3.root->flag("version")->shorthand, "");
  // --version belongs to the root only.
  HookTree h4;
  h4.root->version = "1.0";
  EXPECT_EQ(h4.run({"other", "--version"}).message(), "unknown flag: --version");
}

TEST(FlowTest, HelpFlagGroupsAndRootWithoutArguments) {
  {
    HookTree h;
    ASSERT_FALSE(h.run({"group", "leaf", "-h"}));
    // Even the initializers are skipped, and the leaf's two missing required flags cause no error.
    EXPECT_EQ(h.order, Words{}) << "no hook runs for --help";
    EXPECT_EQ(h.out.str().rfind("Usage:\n  app group leaf [flags]\n", 0), 0u) << h.out.str();
  }
  {
    HookTree h;
    ASSERT_FALSE(h.run({"group"}));
    // A group without a handler shows its help and succeeds, also without running a hook.
    EXPECT_EQ(h.order, Words{});
    EXPECT_NE(h.out.str().find("Usage:\n  app group [command]\n"), std::string::npos) << h.out.str();
  }
  {
    Session r({});
    ASSERT_FALSE(r.e);
    // rfind with position 0 can match only at the start, so the result 0 means that the text
    // begins this way.
    EXPECT_EQ(r.out.str().rfind("Command line tool for velnora platform\n\nUsage:\n  vn-cli [command]\n", 0), 0u);
  }
  {
    // --env takes "--help" as its value: the handler runs and sees the value.
    Session r({"projects", "get", "--env", "--help"});
    ASSERT_FALSE(r.e);
    // Nothing follows the last colon: "--help" went to the flag and was not left as an argument.
    EXPECT_EQ(r.t->calls, Words{"run:vn-cli projects get:"});
    // The value is read from the root, although the flag was typed after the sub-command, because
    // a persistent flag is shared down the tree.
    EXPECT_EQ(*r.t->root->flags().getString("env"), "--help");
  }
}

// Both ways of asking must print the same bytes, so the help command may not add or leave out
// anything.
TEST(HelpCommandTest, ShowsTheHelpOfTheNamedCommand) {
  Session viaFlag({"projects", "list", "--help"});
  Session viaHelp({"help", "projects", "list"});
  ASSERT_FALSE(viaHelp.e);
  EXPECT_EQ(viaHelp.out.str(), viaFlag.out.str());
  EXPECT_EQ(viaHelp.out.str().rfind("List projects\n\nUsage:\n  vn-cli projects list [flags]\n", 0), 0u);

  Session help({"help", "help"});
  EXPECT_EQ(help.out.str().rfind("Help provides help for any command in the application.\nSimply type vn-cli help "
                                 "[path to command] for full details.\n\nUsage:\n  vn-cli help [command] [flags]\n",
                                 0),
            0u)
      << help.out.str();

  Session unknown({"help", "nope", "more"});
  // An unknown topic is answered with a notice and the usage, and still counts as success.
  ASSERT_FALSE(unknown.e);
  Session rootUsage({"--help"});
  // Cuts off the root's description, since the notice is followed by the usage part alone.
  std::string usage = rootUsage.out.str().substr(rootUsage.out.str().find("Usage:"));
  EXPECT_EQ(unknown.out.str(), "Unknown help topic [nope more]\n" + usage);
}

}  // namespace
}  // namespace vn::cli
