// The command-tree drawing, the search list and its filters, and the persistent-parameter walk,
// on small trees built for the cases.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/misc/misc.h"

using vn::cli::Command;

namespace {

// The parent takes ownership of the new command, and the returned reference stays usable as long
// as the tree lives. Returning the child lets calls be nested to build deeper levels. The action
// does nothing and reports success.
Command& add(Command& parent, const std::string& use, const std::string& shortHelp, bool hidden = false) {
  auto c = std::make_unique<Command>(use, shortHelp);
  c->hidden = hidden;
  c->runE = [](Command&, const std::vector<std::string>&) -> vn::Error { return {}; };
  return parent.addCommand(std::move(c));
}

// root
//   beta (group): zeta, alpha [x], hidden zzhidden (last in name order)
//   alpha: one, two
//   secret (hidden, with a visible child)
std::unique_ptr<Command> sampleTree() {
  auto root = std::make_unique<Command>("tool", "the tool");
  // beta is added before alpha, and zeta before "alpha [x]", so output in name order shows that
  // the drawing sorts and does not follow the order of insertion.
  Command& beta = add(*root, "beta", "beta group");
  add(beta, "zeta", "last visible of beta");
  add(beta, "alpha [x]", "first of beta");
  add(beta, "zzhidden", "hidden leaf", true);
  Command& alpha = add(*root, "alpha <arg>", "Alpha Things");
  add(alpha, "one", "first");
  add(alpha, "two", "second");
  Command& secret = add(*root, "secret", "never shown", true);
  // This child is not hidden itself; it must still be missing from the output because its parent
  // is.
  add(secret, "inner", "below a hidden command");
  return root;
}

TEST(MiscTree, DrawingConnectorsPrefixesAndHiddenCommands) {
  auto root = sampleTree();
  // Children in name order: alpha, beta, secret. secret is hidden and last, so beta (the last
  // visible one) keeps the middle connector, and so does zeta under beta (zzhidden is hidden).
  const std::string want =
      "tool\t -- the tool\n"
      "├── alpha\t -- Alpha Things\n"
      "│   ├── one\t -- first\n"
      "│   └── two\t -- second\n"
      "├── beta\t -- beta group\n"
      "│   ├── alpha\t -- first of beta\n"
      "│   ├── zeta\t -- last visible of beta";
  // "alpha <arg>" and "alpha [x]" are both drawn as "alpha": the arguments in the use text are
  // left out. No newline follows the last line.
  EXPECT_EQ(vn::cmd::cmdsTreeText(*root), want);
}

TEST(MiscTree, DeeperLevelsUseFourBlanksBelowTheLastCommand) {
  auto root = std::make_unique<Command>("tool", "t");
  Command& a = add(*root, "a", "A");
  Command& b = add(*root, "b", "B");
  // Below a, which has a later sibling, the bar is carried down; below b, the last command, four
  // blanks take its place. The line of a1x therefore starts with the bar and three blanks for a,
  // four blanks for a1, and then its own connector.
  add(add(a, "a1", "A1"), "a1x", "A1X");
  add(add(b, "b1", "B1"), "b1x", "B1X");
  const std::string want =
      "tool\t -- t\n"
      "├── a\t -- A\n"
      "│   └── a1\t -- A1\n"
      "│       └── a1x\t -- A1X\n"
      "└── b\t -- B\n"
      "    └── b1\t -- B1\n"
      "        └── b1x\t -- B1X";
  EXPECT_EQ(vn::cmd::cmdsTreeText(*root), want);
}

TEST(MiscSearch, ListHasOneLinePerVisibleCommandInTreeOrder) {
  auto root = sampleTree();
  const std::string want =
      "tool -- the tool\n"
      "tool alpha -- Alpha Things\n"
      "tool alpha one -- first\n"
      "tool alpha two -- second\n"
      "tool beta -- beta group\n"
      "tool beta alpha -- first of beta\n"
      "tool beta zeta -- last visible of beta";
  // Each line holds the full path from the root, so a search for a group's name also finds its
  // subcommands. Hidden commands are left out together with everything below them.
  EXPECT_EQ(vn::cmd::cmdsSearchList(*root), want);
}

TEST(MiscSearch, Filters) {
  const std::string list =
      "tool -- the tool\n"
      "tool alpha -- Alpha Things\n"
      "tool alpha one -- first\n"
      "tool beta -- beta group\n"
      "tool beta zeta -- ÉCOLE of Zeta";
  struct Case {
    const char* name;
    std::string pattern;
    bool regexp;
    std::vector<std::string> want;
  };
  // Plain patterns are searched in the whole line, path and help text alike: "A -- B" matches
  // "beta -- beta" across the separator. "école" needs Unicode case folding, as lowering ASCII
  // letters would leave "É" as it is. "a.*t" would match several lines as a regular expression, so
  // its empty result shows it was taken literally. "Th.ngs$" matches the second line of five, so
  // "$" means the end of each line and not of the list.
  const std::vector<Case> cases = {
      {"plain text in any case", "ALPHA", false, {"tool alpha -- Alpha Things", "tool alpha one -- first"}},
      {"plain text across the separator", "A -- B", false, {"tool beta -- beta group"}},
      {"plain text, non-ASCII case folding", "école", false, {"tool beta zeta -- ÉCOLE of Zeta"}},
      {"regex special characters are plain text without -r", "a.*t", false, {}},
      {"regex anchored, case as typed",
       "^tool beta",
       true,
       {"tool beta -- beta group", "tool beta zeta -- ÉCOLE of Zeta"}},
      {"regex is case-sensitive", "^tool Beta", true, {}},
      {"regex matches anywhere in the line", "Th.ngs$", true, {"tool alpha -- Alpha Things"}},
      {"no match", "nothing-like-this", false, {}},
  };
  for (const auto& c : cases) {
    auto got = vn::cmd::filterCmdsSearchList(list, c.pattern, c.regexp);
    // A pattern without a match is a success with an empty list.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(MiscSearch, InvalidRegexpGivesTheCompilerText) {
  // The open parenthesis is an error because the last argument asks for a regular expression. The
  // test looks for part of the message, not its full wording.
  auto got = vn::cmd::filterCmdsSearchList("tool -- x", "(abc", true);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("missing )"), std::string::npos) << got.error().message();
}

TEST(MiscLookups, PersistentFlagsInNameOrderDepthFirstHiddenIncluded) {
  auto root = std::make_unique<Command>("tool", "t");
  root->persistentFlags().String("zflag", "", "", "z");
  root->persistentFlags().Bool("aflag", "a", false, "a");
  // Registered in flags() and not in persistentFlags(), so this name must not turn up in the
  // results.
  root->flags().Bool("local-only", "", false, "not persistent");
  Command& z = add(*root, "zgroup", "Z");
  z.persistentFlags().String("zz", "", "", "");
  Command& h = add(*root, "hidden", "H", true);
  h.persistentFlags().String("hh", "", "", "");
  add(h, "child", "C").persistentFlags().String("deep", "", "", "");
  Command& a = add(*root, "agroup", "A");
  a.persistentFlags().String("aa2", "", "", "");
  a.persistentFlags().String("aa1", "", "", "");

  // The entry put in beforehand must survive in first place, which shows that names are appended
  // to the caller's list.
  std::vector<std::string> names{"already"};
  vn::cmd::getAllPersistentFlags(*root, names);
  // Names are sorted within each command, not overall: the root's zflag stands before aa1 of
  // agroup. Each command is followed by its children before the next sibling, so deep, from the
  // child of hidden, comes before zz.
  EXPECT_EQ(names, (std::vector<std::string>{"already", "aflag", "zflag", "aa1", "aa2", "hh", "deep", "zz"}));

  // The completion walks from the root whatever command asks.
  auto comp = vn::cmd::getPersistentFlagsAsTab(z, {}, "");
  EXPECT_EQ(comp.values, (std::vector<std::string>{"aflag", "zflag", "aa1", "aa2", "hh", "deep", "zz"}));
  EXPECT_EQ(comp.directive, vn::cli::CompNoFileComp);
}

TEST(MiscLookups, SettingValueTextOfJsonValues) {
  struct Case {
    const char* json;
    const char* want;
  };
  // 3 stays as it is while 10000000 becomes 1e+07, so large whole numbers are written in exponent
  // form. Texts lose their quotes, inside lists and maps too, and map keys are sorted: the input
  // has z first, the output a.
  const std::vector<Case> cases = {
      {R"("prod")", "prod"},
      {R"("")", ""},
      {"true", "true"},
      {"3", "3"},
      {"2.5", "2.5"},
      {"10000000", "1e+07"},
      {"null", "<nil>"},
      {R"(["a", 1, false])", "[a 1 false]"},
      {R"({"z": "1", "a": {"b": 2}})", "map[a:map[b:2] z:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(vn::cmd::settingValueText(vn::ojson::parse(c.json)), c.want) << c.json;
}

}  // namespace
