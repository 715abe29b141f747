// The `local` tree as the pre-run reads it (which connections each command opens and which
// pre-run it has), the agent-side roots and the host working directories of a package.
#include "cmd/local/local_cmd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "cmd/kit.h"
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

// The completions in the real frame: a `__complete` request, in a child with its own HOME, on a
// command of this test whose arguments complete with the provider named by its first argument;
// the provider is given the arguments after that one.
struct Completed {
  std::set<std::string> values;
  std::string directive;
};

Completed completeFromConfigs(const std::string& home, const std::string& which,
                              const std::vector<std::string>& typed = {}) {
  std::string outFile = home + "/completion.out";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    auto root = RootCmd();
    add(*root, {.use = "cfgcomp",
                .run = [](Ctx&) { return Error(); },
                .needs = need::nothing,
                .completeArgs =
                    [](cli::Command& c, const std::vector<std::string>& all, const std::string& typed) {
                      const std::string& w = all.at(0);
                      const std::vector<std::string> args(all.begin() + 1, all.end());
                      if (w == "prj") return getListPrjsFromBldCfgAsTab(c, args, typed);
                      if (w == "app") return getListAppsFromBldCfgAsTab(c, args, typed);
                      if (w == "appfile") return getListAppsFromBldCfgAndFileAsTab(c, args, typed);
                      if (w == "distro") return getListDistroFromBldCfgAsTab(c, args, typed);
                      return getListArchFromBldCfgAsTab(c, args, typed);
                    }});
    std::vector<std::string> line{"__complete", "cfgcomp", which};
    line.insert(line.end(), typed.begin(), typed.end());
    line.push_back("");
    executeRoot(std::move(root), line);
    std::_Exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  std::ifstream in(outFile);
  Completed c;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(':', 0) == 0)
      c.directive = line;
    else if (!line.empty())
      c.values.insert(line);
  }
  return c;
}

TEST(LocalCompletion, CandidatesFromTheLocalBuildConfigurations) {
  char tmpl[] = "/tmp/vn-cfgcomp-XXXXXX";
  std::string home = ::mkdtemp(tmpl);
  const std::string pkgs = home + "/pkgs", src = home + "/src";
  fs::create_directories(home + "/.velnora/vn-cli/cookies");
  fs::create_directories(src);
  nlohmann::json rec = {{"alias", "default"},     {"serverurl", "http://127.0.0.1:9"},
                        {"token", "t"},           {"is_admin", false},
                        {"localbuilder_url", ""}, {"pkgsdir", pkgs},
                        {"sourcesdir", src},      {"localbuilder_root_dir", ""}};
  std::ofstream(home + "/.velnora/vn-cli/access_token.json") << nlohmann::json::array({rec}).dump();
  auto config = [&](const std::string& dir, const nlohmann::json& cfg) {
    fs::create_directories(pkgs + "/" + dir + "/.vn-cli");
    std::ofstream(pkgs + "/" + dir + "/.vn-cli/local_build_config.json") << cfg.dump();
  };
  config("p1/app",
         {{"project_slug", "p1"}, {"app_slug", "app"}, {"distros_list", {"d1", "d2"}}, {"archs_list", {"x86_64"}}});
  config("p2/app-pkg", {{"project_slug", "p2"},
                        {"app_slug", "app"},
                        {"distros_list", {"d2", "d3"}},
                        {"archs_list", {"aarch64", "x86_64"}}});
  config("p2/other",
         {{"project_slug", "p2"}, {"app_slug", "other"}, {"distros_list", nullptr}, {"archs_list", nullptr}});

  using Set = std::set<std::string>;
  const std::pair<const char*, Set> cases[] = {
      {"prj", {"p1", "p2"}},
      {"app", {"app", "other"}},
      {"distro", {"d1", "d2", "d3"}},
      {"arch", {"aarch64", "x86_64"}},
  };
  for (const auto& [which, want] : cases) {
    Completed got = completeFromConfigs(home, which);
    EXPECT_EQ(got.values, want) << which;
    EXPECT_EQ(got.directive, ":4") << which;  // no file names
  }
  // Slugs and then files: the slugs until one is typed, less the words already there; once an
  // argument names an application, the shell's file names.
  struct FileCase {
    std::vector<std::string> typed;
    Set values;
    const char* directive;
  };
  const FileCase fileCases[] = {
      {{}, {"app", "other"}, ":4"},
      {{"readme"}, {"app", "other"}, ":4"},
      {{"other"}, {}, ":0"},
      {{"x.spec", "app"}, {}, ":0"},
  };
  for (const auto& c : fileCases) {
    Completed got = completeFromConfigs(home, "appfile", c.typed);
    std::string what = "appfile";
    for (const auto& w : c.typed) what += " " + w;
    EXPECT_EQ(got.values, c.values) << what;
    EXPECT_EQ(got.directive, c.directive) << what;
  }
  // A configuration that cannot be read: no candidates, still no file names.
  std::ofstream(pkgs + "/p1/app/.vn-cli/local_build_config.json") << "{not json";
  EXPECT_EQ(completeFromConfigs(home, "appfile", {"app"}).directive, ":4");
  for (const auto& [which, want] : cases) {
    Completed got = completeFromConfigs(home, which);
    EXPECT_EQ(got.values, Set{}) << which;
    EXPECT_EQ(got.directive, ":4") << which;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace vn::cmd
