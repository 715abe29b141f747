// The `local` tree as the pre-run reads it (which connections each command opens and which
// pre-run it has), the agent-side roots and the host working directories of a package.
#include "cmd/local/local_cmd.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/local/zorvik.h"
#include "cmd/root.h"
#include "cmd/state.h"

namespace fs = std::filesystem;

namespace vn::cmd {
namespace {

using Annotations = std::map<std::string, std::string>;

TEST(LocalTree, CommandsTheirConnectionsAndPreRuns) {
  cli::Command root("vn-cli");
  initLocalNewCmd(root);
  initZorvikCmd(root);
  cli::Command* local = root.commands()[0].get();
  std::vector<std::string> names;
  for (const auto& c : local->commands()) names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"exec", "package", "connections", "check-setup", "secrets-init"}));

  const Annotations agentOnly{{kAnnotBckConnect, "FALSE"}, {kAnnotLadConnect, "TRUE"}};
  cli::Command* exec = local->commands()[0].get();
  EXPECT_EQ(exec->use, "exec -- <cmdLine>");
  EXPECT_EQ(exec->annotations, agentOnly);
  EXPECT_TRUE(exec->preRunE);
  ASSERT_NE(exec->flags().lookup("working-directory"), nullptr);
  EXPECT_EQ(exec->flags().lookup("working-directory")->shorthand, "w");

  cli::Command* pkg = local->commands()[1].get();
  EXPECT_EQ(pkg->aliases, std::vector<std::string>{"pkg"});
  EXPECT_FALSE(pkg->runnable());
  // The host roots are persistent on `local`, so `local package` has them too.
  for (auto [name, shorthand, def] : {std::tuple{"sourcesdir", "S", "~/my_vn_builder_dir/gitsources"},
                                      std::tuple{"pkgsdir", "P", "~/my_vn_builder_dir/gitpkgs"}}) {
    const cli::Flag* f = pkg->flag(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->shorthand, shorthand);
    EXPECT_EQ(f->defValue, def);
  }

  cli::Command* check = local->commands()[3].get();
  EXPECT_EQ(check->annotations, (Annotations{{kAnnotLadConnect, "TRUE"}}));  // the factory and the agent
  EXPECT_TRUE(check->preRunE);

  cli::Command* secrets = local->commands()[4].get();
  EXPECT_EQ(secrets->use, "secrets-init <prj-ID>");
  EXPECT_EQ(secrets->annotations, (Annotations{{kAnnotArgNeedBck, "TRUE"}}));  // the factory, no agent

  cli::Command* zorvik = root.commands()[1].get();
  EXPECT_EQ(zorvik->use, "zorvik");
  EXPECT_TRUE(zorvik->disableFlagParsing);
  EXPECT_EQ(zorvik->annotations, agentOnly);
  EXPECT_TRUE(zorvik->preRunE);
}

TEST(LocalAgentRoots, JoinedToTheBuildRootOrBareWhileItIsUnknown) {
  auto& root = state().localBuildRoot;
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/home/devel/", "/home/devel/gitpkgs", "/home/devel/gitsources"},
      {"/home/devel/vn-build", "/home/devel/vn-build/gitpkgs", "/home/devel/vn-build/gitsources"},
      {"", "gitpkgs", "gitsources"},
  };
  for (auto [r, pkgs, sources] : cases) {
    root = r;
    EXPECT_EQ(getLclBldGitpkgsDir(), pkgs) << r;
    EXPECT_EQ(getLclBldGitsourcesDir(), sources) << r;
  }
  root.clear();
}

TEST(LocalWorkingDirs, CreatedInOrderUntilTheFirstFailure) {
  char tmpl[] = "/tmp/vn-workdirs-XXXXXX";
  std::string base = ::mkdtemp(tmpl);
  const std::string src = base + "/src", pkgs = base + "/pkgs";
  ASSERT_FALSE(createLocalBuilderWorkingDirs(src, pkgs, "prj", "app"));
  for (const char* d : {"/src/prj", "/pkgs/prj", "/src/prj/app", "/pkgs/prj/app", "/pkgs/prj/app/.vn-cli"})
    EXPECT_TRUE(fs::is_directory(base + d)) << d;
  // Existing directories are kept with what they hold.
  std::ofstream(pkgs + "/prj/app/keep") << "x";
  ASSERT_FALSE(createLocalBuilderWorkingDirs(src, pkgs, "prj", "app"));
  EXPECT_TRUE(fs::exists(pkgs + "/prj/app/keep"));

  // A file where the packages project directory should be: the first four steps get as far as
  // they can, the package directory fails and its workspace is not tried.
  std::ofstream(pkgs + "/other") << "not a directory";
  Error e = createLocalBuilderWorkingDirs(src, pkgs, "other", "app");
  EXPECT_TRUE(e);
  EXPECT_TRUE(fs::is_directory(src + "/other/app"));
  EXPECT_FALSE(fs::exists(pkgs + "/other/app/.vn-cli"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace vn::cmd
