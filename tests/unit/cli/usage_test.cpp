// Help and usage texts, byte for byte, on a small tree.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace vn::cli {
namespace {

// Builds a small command tree in memory, runs it with chosen arguments and compares the captured
// text with the exact expected help. The constructor wires the tree and points its output at the
// struct's own streams, and run() passes the arguments, executes the root and returns what was
// written. Hidden commands and flags are planted beside visible ones, so a leak shows up as a text
// difference. The last test skips commands and checks the flag table of a bare FlagSet.
struct UsageTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "App short");
  Command* beta = nullptr;
  Command* alpha = nullptr;
  std::ostringstream out, err;

  UsageTree() {
    // Giving a command this empty body makes it runnable; alpha and delta get none and so count as
    // groups.
    RunFn nop = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
    // The trailing newlines do not reach the output: the expected help has a single blank line
    // before "Usage:".
    root->long_ = "App long text.\n\n";
    root->persistentFlags().String("config", "C", "", "Config file");
    // A non-empty default is printed in quotes, as (default "warn"), while the empty default of
    // config prints nothing.
    root->persistentFlags().String("loglevel", "L", "warn", "Logging level");
    root->persistentFlags().Bool("secret", "", false, "never shown").hidden = true;

    auto a = std::make_unique<Command>("alpha", "Alpha group");
    auto run = std::make_unique<Command>("run", "Run it");
    run->runE = nop;
    a->addCommand(std::move(run));
    auto hiddenRun = std::make_unique<Command>("zzz", "Hidden one");
    hiddenRun->hidden = true;
    hiddenRun->runE = nop;
    a->addCommand(std::move(hiddenRun));
    alpha = &root->addCommand(std::move(a));

    // The first word is the command's name; "[item]" only shows in the use line, "app beta [item]
    // [flags]".
    auto b = std::make_unique<Command>("beta [item]", "Beta runs");
    b->aliases = {"b", "bet"};
    b->example = "  app beta x";
    b->runE = nop;
    // The backquoted word replaces the type name in the flag column and loses its quotes in the
    // text: "--count many     how many items".
    b->flags().Int("count", "", 3, "how `many` items");
    b->flags().StringSlice("tags", "", {"x"}, "Tags");
    b->flags().String("name", "", "x", "Name");
    b->flags().String("empty", "e", "", "No default");
    b->flags().Bool("internal", "", false, "never shown").hidden = true;
    beta = &root->addCommand(std::move(b));

    auto g = std::make_unique<Command>("gamma", "Hidden runnable");
    g->hidden = true;
    g->runE = nop;
    root->addCommand(std::move(g));

    // A group whose only child is hidden is not listed.
    auto d = std::make_unique<Command>("delta", "Nothing visible");
    auto dh = std::make_unique<Command>("inner", "Hidden");
    dh->hidden = true;
    dh->runE = nop;
    d->addCommand(std::move(dh));
    root->addCommand(std::move(d));

    // At 17 characters this is the longest listed name, so it sets the column in which the root's
    // descriptions start.
    auto e = std::make_unique<Command>("epsilon-long-name", "Long one");
    e->runE = nop;
    e->disableFlagsInUseLine = true;
    root->addCommand(std::move(e));

    root->setOut(&out);
    root->setErr(&err);
  }
  // The stream is not cleared between calls, so a second run on one tree would return both texts.
  // Use a new UsageTree for each text compared.
  std::string run(std::vector<std::string> args) {
    root->setArgs(std::move(args));
    Error e = root->execute();
    EXPECT_FALSE(e) << e.message();
    return out.str();
  }
};

TEST(UsageTest, RootHelp) {
  UsageTree t;
  EXPECT_EQ(t.run({"--help"}),
            "App long text.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  alpha             Alpha group\n"
            "  beta              Beta runs\n"
            "  epsilon-long-name Long one\n"
            "  help              Help about any command\n"
            "\n"
            "Flags:\n"
            "  -C, --config string     Config file\n"
            "  -h, --help              help for app\n"
            "  -L, --loglevel string   Logging level (default \"warn\")\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(UsageTest, RunnableCommandWithAliasesExampleAndDefaults) {
  UsageTree t;
  // The command is reached by its alias, yet the usage shows its full name. The flags come out
  // sorted by name, not in the order they were declared.
  EXPECT_EQ(t.run({"b", "-h"}),
            "Beta runs\n"
            "\n"
            "Usage:\n"
            "  app beta [item] [flags]\n"
            "\n"
            "Aliases:\n"
            "  beta, b, bet\n"
            "\n"
            "Examples:\n"
            "  app beta x\n"
            "\n"
            "Flags:\n"
            "      --count many     how many items (default 3)\n"
            "  -e, --empty string   No default\n"
            "  -h, --help           help for beta\n"
            "      --name string    Name (default \"x\")\n"
            "      --tags strings   Tags (default [x])\n"
            "\n"
            "Global Flags:\n"
            "  -C, --config string     Config file\n"
            "  -L, --loglevel string   Logging level (default \"warn\")\n");
}

TEST(UsageTest, GroupHelpAndUseLineWithoutFlags) {
  UsageTree t;
  EXPECT_EQ(t.run({"alpha"}),
            "Alpha group\n"
            "\n"
            "Usage:\n"
            "  app alpha [command]\n"
            "\n"
            "Available Commands:\n"
            "  run         Run it\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for alpha\n"
            "\n"
            "Global Flags:\n"
            "  -C, --config string     Config file\n"
            "  -L, --loglevel string   Logging level (default \"warn\")\n"
            "\n"
            "Use \"app alpha [command] --help\" for more information about a command.\n");
  UsageTree t2;
  // The 47 characters end just after "Flags", which is enough to show that the use line has no
  // "[flags]" suffix.
  EXPECT_EQ(t2.run({"help", "epsilon-long-name"}).substr(0, 47),
            "Long one\n\nUsage:\n  app epsilon-long-name\n\nFlags");
}

TEST(UsageTest, MultiLineUsageAndListDefaults) {
  FlagSet fs;
  // The second line of a description is indented to the column where descriptions start, here set
  // by "-r, --arr stringArray".
  fs.String("a", "", "", "first line\nsecond line");
  fs.StringArray("arr", "r", {"p", "q"}, "array");
  fs.Bool("on", "", true, "on by default");
  fs.StringSlice("none", "", {}, "empty list");
  EXPECT_EQ(fs.flagUsages(),
            "      --a string          first line\n"
            "                          second line\n"
            "  -r, --arr stringArray   array (default [p,q])\n"
            "      --none strings      empty list\n"
            "      --on                on by default (default true)\n");
}

}  // namespace
}  // namespace vn::cli
