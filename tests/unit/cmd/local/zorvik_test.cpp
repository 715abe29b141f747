// The two text rules of `local exec` and `zorvik`: the command line as typed, and where the
// current directory lands in the agent.
#include "cmd/local/zorvik.h"

#include <gtest/gtest.h>

namespace vn::cmd {
namespace {

TEST(ZorvikText, TheCommandLineIsTheWordsAsTyped) {
  EXPECT_EQ(getCmdLine({"make", "-j4"}).value(), "make -j4");
  EXPECT_EQ(getCmdLine({"echo", "a b", "$HOME"}).value(), "echo a b $HOME");
  auto none = getCmdLine({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no command found to run. Format: \"vn-cli local exec -- <cmdline>\"");
}

TEST(ZorvikText, OnlyALeadingRootEndingAtAnElementIsReplaced) {
  const std::string agent = "/home/devel/vn-build/gitpkgs";
  struct Case {
    std::string dir, root;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/home/u/pkgs/prj/app", "/home/u/pkgs", agent + "/prj/app"},
      {"/home/u/pkgs", "/home/u/pkgs", agent},
      {"/home/u/pkgs", "/home/u/pkgs/", agent},
      {"/home/u/pkgs-old/prj", "/home/u/pkgs", std::nullopt},
      {"/home/u", "/home/u/pkgs", std::nullopt},
      {"/elsewhere/home/u/pkgs/prj", "/home/u/pkgs", std::nullopt},
      // A later occurrence of the root's text stays as it is.
      {"/p/x/p/y", "/p", agent + "/x/p/y"},
      {"/srv/a", "/", agent + "/srv/a"},
      {"/srv/a", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapIntoAgent(c.dir, c.root, agent), c.want) << c.dir << " in " << c.root;
}

}  // namespace
}  // namespace vn::cmd
