// The completion request protocol as the shell scripts see it: "__complete <words>" on
// standard output, the directive's names on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/command.h"
#include "test_tree.h"

namespace vn::cli {
namespace {

using Words = std::vector<std::string>;

// Sends completion requests through the root's ordinary execute() and compares both output streams
// with exact texts. ask() builds a new tree for each request, so flag values and recorded calls
// cannot pass from one case to the next, and Answer carries back the streams with the calls the
// tree noted. Two tests skip ask(): one has to install its own pre-run on the root, the other
// times a large generated tree. In every request the last word is the one being completed, and an
// empty last word asks for whatever may come next.
struct Answer {
  std::string out, err;
  Words calls;
};

// A completion must end without an error even when it finds nothing, so the check that execute()
// succeeded sits here and covers every request, including those for unknown commands and flags.
Answer ask(Words words, const std::string& request = "__complete") {
  auto t = testing::buildTree();
  std::ostringstream out, err;
  t->root->setOut(&out);
  t->root->setErr(&err);
  // The request name has to come first, since it is what selects the completion command:
  // ask({"pro"}) runs "__complete pro". Words is taken by value, so the caller's case table stays
  // as it was.
  words.insert(words.begin(), request);
  t->root->setArgs(words);
  EXPECT_FALSE(t->root->execute());
  return {out.str(), err.str(), t->calls};
}

// Each answer holds one candidate per line, with a tab before its description if it has one, and
// ends with a colon and the directive as a number.
TEST(CompleteTest, AnswersForTheTestTree) {
  // Static candidates are narrowed to the typed prefix, so "completion z" leaves only zsh. The
  // list of a registered function comes back whole: "em" still yields standard_build_cross, which
  // does not start with it.
  const std::vector<std::pair<Words, std::string>> cases = {
      // sub-commands: available ones and help, hidden ones and aliases left out
      {{""},
       "help\tHelp about any command\nlocal\tLocal builder commands group\nproject-releases\tReleased projects "
       "commands "
       "group\nprojects\tProjects commands group\nzorvik\tRun the packaging tool\n:4\n"},
      {{"pro"}, "project-releases\tReleased projects commands group\nprojects\tProjects commands group\n:4\n"},
      {{"prj", ""}, "add\tCreate a project\nget\tGet one project\nlist\tList projects\n:4\n"},
      {{"-C", "cfg", "--env=x", "projects", "l"}, "list\tList projects\n:4\n"},
      {{"projects", "xyz"}, ":4\n"},
      // flag names: inherited then local, hidden ones left out, given ones left out unless lists
      {{"projects", "list", "--"},
       "--config\tConfig file\n--env\tSet the target environment\n--loglevel\tLogging level\n--nopager\tNever page\n"
       "--filter\tFilters\n--help\thelp for list\n--tag\tTags\n--verbose\tVerbose output\n:4\n"},
      {{"projects", "list", "-v", "--filter", "a", "-t", "b", "-"},
       "--config\tConfig file\n-C\tConfig file\n--env\tSet the target environment\n-E\tSet the target "
       "environment\n--loglevel\tLogging level\n-L\tLogging level\n--nopager\tNever page\n-F\tNever page\n"
       "--filter\tFilters\n--help\thelp for list\n-h\thelp for list\n--tag\tTags\n-t\tTags\n:4\n"},
      {{"projects", "list", "--ver"}, "--verbose\tVerbose output\n:4\n"},
      {{"--version", ""}, ":4\n"},
      {{"projects", "list", "--help", ""}, ":4\n"},
      // flag values: a registered function (its list as returned), none (files), "=" forms
      {{"projects", "add", "--build-type", "em"}, "emulated_build\naccel_build_cross\nstandard_build_cross\n:4\n"},
      {{"projects", "add", "--build-type=em"}, "emulated_build\naccel_build_cross\nstandard_build_cross\n:4\n"},
      {{"projects", "add", "--build-type", "-x"}, "emulated_build\naccel_build_cross\nstandard_build_cross\n:4\n"},
      {{"projects", "add", "-k", ""}, "key=\n:6\n"},
      {{"projects", "add", "-nfoo", "-k="}, "key=\n:6\n"},
      {{"projects", "add", "--name", ""}, ":0\n"},
      {{"projects", "add", "--ordered", ""}, "zulu\nalpha\nmike\n:36\n"},
      {{"projects", "add", "--fail", ""}, "never\n:1\n"},
      {{"-E", ""}, "prod\tProduction\nstaging\n:4\n"},
      {{"projects", "list", "--env", ""}, "prod\tProduction\nstaging\n:4\n"},
      // a bool flag takes no value: the next word is an ordinary one
      {{"projects", "list", "-v", ""}, ":0\n"},
      {{"-F", "pro"}, "project-releases\tReleased projects commands group\nprojects\tProjects commands group\n:4\n"},
      // arguments: a function, valid arguments (first argument only)
      {{"projects", "get", ""}, "alpha\tFirst project\nbeta\ngamma\n:4\n"},
      {{"completion", ""}, "bash\nzsh\nfish\npowershell\n:4\n"},
      {{"completion", "z"}, "zsh\n:4\n"},
      {{"completion", "bash", ""}, ":0\n"},
      {{"help", "pro"}, "project-releases\tReleased projects commands group\nprojects\tProjects commands group\n:4\n"},
      {{"help", "projects", "g"}, "get\tGet one project\n:4\n"},
      // after "--" every word is an argument
      {{"projects", "get", "--", "-"}, "alpha\tFirst project\nbeta\ngamma\n:4\n"},
      // unknown commands and flags: nothing, and the shell may fall back to files
      {{"nope", ""}, ":0\n"},
      {{"projects", "add", "--bogus", ""}, ":0\n"},
      // a command that parses its own flags still offers the inherited ones, never --help
      {{"zorvik", "--"},
       "--config\tConfig file\n--env\tSet the target environment\n--loglevel\tLogging level\n--nopager\tNever "
       "page\n:4\n"},
  };
  for (auto& [words, want] : cases) {
    // Names the words of the failing case. The check below is an EXPECT, so the remaining cases
    // still run.
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(ask(words).out, want);
  }
}

// A recorded call reads name, arguments joined by "|", then the word to complete, with colons
// between.
TEST(CompleteTest, FunctionsGetTheArgumentsAndTheWord) {
  // The flag -E takes "prod" with it and "--" is dropped, which leaves p1 and p2 as arguments and
  // b as the word.
  EXPECT_EQ(ask({"projects", "get", "-E", "prod", "p1", "--", "p2", "b"}).calls, Words{"complete-get:p1|p2:b"});
  // No argument precedes the word here, hence the two colons in a row. After "--" the word "-x" is
  // no flag and reaches the function unchanged.
  EXPECT_EQ(ask({"projects", "get", "--env=x", "--", "-x"}).calls, Words{"complete-get::-x"});
}

TEST(CompleteTest, DirectiveOnStandardErrorAndNoDescriptions) {
  Answer a = ask({"pro"}, "__completeNoDesc");
  EXPECT_EQ(a.out, "project-releases\nprojects\n:4\n");
  EXPECT_EQ(a.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // The number is a sum of flags and the names list each one: this request answers :36 on standard
  // output, 32 for keeping the order plus 4 for no files.
  EXPECT_EQ(ask({"projects", "add", "--ordered", ""}).err,
            "Completion ended with directive: ShellCompDirectiveNoFileComp, ShellCompDirectiveKeepOrder\n");
  EXPECT_EQ(ask({"projects", "add", "--name", ""}).err, "Completion ended with directive: ShellCompDirectiveDefault\n");
  // The failed lookup is reported on standard error only. The brackets hold "nope" alone, because
  // the empty word being completed is not an argument.
  EXPECT_EQ(ask({"nope", ""}).err,
            "[Error] unable to find a command for arguments: [nope]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

TEST(CompleteTest, RequestRunsThroughTheRootPersistentPreRun) {
  // The program's pre-run decides which connections a completion needs: it must see the request.
  auto t = testing::buildTree();
  std::ostringstream out, err;
  t->root->setOut(&out);
  t->root->setErr(&err);
  std::vector<std::string> seen;
  t->root->persistentPreRunE = [&seen](Command& c, const Words& args) -> Error {
    // "__complete" is ten characters long, so this keeps the bare name whatever follows it in the
    // use line.
    seen.push_back(c.use.substr(0, 10));
    seen.insert(seen.end(), args.begin(), args.end());
    return {};
  };
  t->root->setArgs({"__complete", "projects", "get", "--help", ""});
  ASSERT_FALSE(t->root->execute());
  // "--help" must arrive as a plain word: the request command may not parse the flags of the line
  // it completes, or it would show its own help.
  EXPECT_EQ(seen, (Words{"__complete", "projects", "get", "--help", ""}));
  EXPECT_EQ(out.str(), ":4\n");
}

TEST(CompleteTest, LargeTreeAnswersQuickly) {
  // Makes 25 groups of 20 commands, 500 in all, with 8 flags each, plus 13 persistent flags that
  // every command inherits.
  auto build = [] {
    auto root = std::make_unique<Command>("big");
    for (int i = 0; i < 13; ++i) root->persistentFlags().String("p" + std::to_string(i), "", "", "persistent");
    for (int g = 0; g < 25; ++g) {
      auto group = std::make_unique<Command>("group" + std::to_string(g), "a group");
      for (int c = 0; c < 20; ++c) {
        auto cmd = std::make_unique<Command>("cmd" + std::to_string(c) + " <arg>", "a command");
        for (int f = 0; f < 8; ++f) cmd->flags().String("flag" + std::to_string(f), "", "", "a flag");
        cmd->runE = [](Command&, const Words&) -> Error { return {}; };
        group->addCommand(std::move(cmd));
      }
      root->addCommand(std::move(group));
    }
    return root;
  };
  auto start = std::chrono::steady_clock::now();
  auto root = build();
  // Splits the time: ms runs from before the build, answerMs only from here.
  auto built = std::chrono::steady_clock::now();
  std::ostringstream out, err;
  root->setOut(&out);
  root->setErr(&err);
  root->setArgs({"__complete", ""});
  ASSERT_FALSE(root->execute());
  // The same tree answers again and out keeps both answers, so the checks below search for a line
  // and do not compare the whole text.
  root->setArgs({"__complete", "group7", "cmd3", "--"});
  ASSERT_FALSE(root->execute());
  auto end = std::chrono::steady_clock::now();
  auto ms = std::chrono::duration<double, std::milli>(end - start).count();
  auto answerMs = std::chrono::duration<double, std::milli>(end - built).count();
  // The highest group and flag numbers show that the lists reach the end of what was generated.
  EXPECT_NE(out.str().find("group24\ta group\n"), std::string::npos);
  EXPECT_NE(out.str().find("--flag7\ta flag\n"), std::string::npos);
  RecordProperty("milliseconds", std::to_string(ms));
  RecordProperty("answerMilliseconds", std::to_string(answerMs));
  // Generous bounds (debug builds, loaded machines); an optimised build takes about 2 ms in all.
  EXPECT_LT(ms, 150.0) << "500 commands with 8 flags each: building the tree and two answers";
  // A bound of its own, since slow answers could otherwise hide within the 150 ms allowed for the
  // whole.
  EXPECT_LT(answerMs, 10.0) << "two answers on 500 commands";
}

}  // namespace
}  // namespace vn::cli
