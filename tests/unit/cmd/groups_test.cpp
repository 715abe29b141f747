// The root's groups: the words the command line names each one by, and which groups a command
// line gets built (one, with what it runs, or all of them).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cmd/internal.h"
#include "cmd/root.h"

namespace vn::cmd {
namespace {

std::set<std::string> childWords(cli::Command& root) {
  std::set<std::string> out;
  for (cli::Command* c : root.sortedCommands()) {
    out.insert(c->name());
    out.insert(c->aliases.begin(), c->aliases.end());
  }
  return out;
}

std::vector<std::string> childNames(cli::Command& root) {
  std::vector<std::string> out;
  for (cli::Command* c : root.sortedCommands()) out.push_back(c->name());
  return out;
}

TEST(Groups, EachGroupIsNamedByTheWordsOfWhatItAdds) {
  std::vector<void (*)(cli::Command&)> inits;
  auto words = groupWordsForTests(&inits);
  ASSERT_EQ(words.size(), inits.size());
  for (size_t i = 0; i < inits.size(); ++i) {
    cli::Command root("vn-cli", "");
    inits[i](root);
    EXPECT_EQ(childWords(root), std::set<std::string>(words[i].begin(), words[i].end())) << words[i].front();
  }
}

TEST(Groups, ACommandLineGetsTheGroupItsFirstWordNamesOrAll) {
  const std::vector<std::string> all = childNames(*RootCmd());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> built;  // empty: the whole tree
  } cases[] = {
      {{"misc", "version"}, {"misc", "onboard"}},
      {{"-A", "prod", "--loglevel", "debug", "prj", "ls"}, {"onboard", "projects"}},
      {{"--loglevel=debug", "--nonblocking", "images", "list"}, {"images", "onboard"}},
      {{"distros", "update", "x"}, {"distributions", "onboard", "projects"}},
      {{"apps"}, {"applications", "onboard", "serious"}},
      {{"completion", "bash"}, {}},
      {{"help", "misc"}, {}},
      {{"--help"}, {}},
      {{"--version"}, {}},
      {{}, {}},
      {{"-L", "debug", "nosuchgroup"}, {}},
      {{"--", "misc"}, {}},
      {{"-Ldebug", "misc"}, {}},
      {{"--unknown-flag", "misc"}, {}},
      {{"__complete", "misc", ""}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto root = RootCmd(&c.args);
    EXPECT_EQ(childNames(*root), c.built.empty() ? all : c.built) << label;
    // A command that walks the whole tree gets it, the same as a full build.
    attachAllGroups(*root);
    EXPECT_EQ(childNames(*root), all) << label;
  }
}

}  // namespace
}  // namespace vn::cmd
