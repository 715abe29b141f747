// What a project update has to send, from the flags marked changed (typed, root flags included,
// or set by code), and `projects update` run by code, as the distribution commands run it: found
// from the root by its words, its flags set by code, its own pre-run and its handler run, in a
// forked child running the real frame against the fake factory.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../common/fake_server.h"
#include "cmd/kit.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/root.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vn::testing::FakeServer;

namespace vn::cmd {
namespace {

constexpr char kAlpha[] = "11111111-1111-4111-8111-111111111111";

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ProjectUpdatesNeeded, EveryChangedFlagCountsBuildTypeFlagsApart) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;  // on `projects update`
    bool rootNonBlocking = false;                          // the root's persistent flag typed
    bool general, buildType;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{{"sub-version", "3"}}, false, true, false},
      {{{"description", "x"}, {"sub-version", "3"}}, false, true, false},
      {{{"build-type", "emulated_build"}}, false, false, true},
      {{{"bld-type-apps", "hello"}}, false, false, true},
      {{{"build-type", "emulated_build"}, {"name", "n"}}, false, true, true},
      {{{"force-stable-state", "true"}}, false, true, false},
      // Set to its default, a flag is still changed.
      {{{"name", kKeepCurrentValue}}, false, true, false},
      {{}, true, true, false},
  };
  for (const auto& c : cases) {
    cli::Command root("vn-cli");
    root.persistentFlags().Bool("nonblocking", "", false, "never wait");
    initPrjCmd(root);
    auto found = root.find({"projects", "update", "alpha"});
    ASSERT_TRUE(found);
    cli::Command& update = *found->first;
    for (auto [name, value] : c.set) ASSERT_FALSE(update.flags().set(name, value)) << name;
    if (c.rootNonBlocking) {
      ASSERT_FALSE(root.persistentFlags().set("nonblocking", "true"));
    }
    auto [general, buildType] = prjGetUpdatesNeeded(update);
    EXPECT_EQ(general, c.general) << c.set.size() << " " << c.rootNonBlocking;
    EXPECT_EQ(buildType, c.buildType) << c.set.size() << " " << c.rootNonBlocking;
  }
}

FakeServer& factory() {
  static FakeServer* f = new FakeServer("factory.mjs");
  return *f;
}

// The way the distribution commands refresh a project: `projects update <slug>` with
// --sub-version and --description set by code.
Error refreshLikeADistribution(Ctx& x) {
  auto found = x.cmd.root().find({"projects", "update", x.args.at(0)});
  if (!found) return found.error();
  cli::Command& update = *found->first;
  if (Error e = update.flags().set("sub-version", "3.1")) return e;
  if (Error e = update.flags().set("description", "refreshed by code")) return e;
  if (Error e = update.preRunE(update, found->second)) return e;
  return update.runE(update, found->second);
}

TEST(ProjectUpdateByCode, TheFlagsSetByCodeAreSentAndWaitedFor) {
  factory().reset();
  char tmpl[] = "/tmp/vn-prj-update-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  const std::string cfg = home + "/.velnora/vn-cli/";
  fs::create_directories(cfg + "cookies");
  json rec = {{"alias", "default"}, {"serverurl", factory().url()}, {"token", "vn-test-token"},
              {"is_admin", false},  {"localbuilder_url", ""},       {"pkgsdir", ""},
              {"sourcesdir", ""},   {"localbuilder_root_dir", ""}};
  std::ofstream(cfg + "access_token.json") << json::array({rec}).dump(1, '\t');

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open((home + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((home + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    armPanicGuard();
    auto root = RootCmd();
    add(*root, {.use = "refresh <project>", .run = refreshLikeADistribution, .needs = need::events});
    executeRoot(std::move(root), {"refresh", "alpha"});
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string out = readAll(home + "/stdout"), err = readAll(home + "/stderr");
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err, "");
  std::string flat = out;
  std::erase(flat, '\t');
  EXPECT_EQ(flat,
            "-- Project update requested by user --\n"
            "Checking that at least one architecture is set...[OK]\n"
            "Checking that at least one distribution is set...[OK]\n"
            "Update of \"alpha\" project...[OK]\n");

  json puts = json::array();
  for (const auto& e : factory().log())
    if (e["method"] == "PUT") puts.push_back(e);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["path"], std::string("/api/v1/projects/") + kAlpha);
  const json& body = puts[0]["json"];
  EXPECT_EQ(body["sub_version"], "3.1");
  EXPECT_EQ(body["description"], "refreshed by code");
  EXPECT_EQ(body["name"], "Alpha");  // kept
  EXPECT_EQ(body["state"], "");
  // Its own pre-run subscribed the project events (after the connection's own two).
  std::vector<std::string> names;
  for (const auto& r : vn::testing::requestsTo(factory().log(), "/events/register")) names.push_back(r["json"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"event:error", "event:session-expired", "event:project-add",
                                             "event:project-delete", "event:project-state-change"}));
}

}  // namespace
}  // namespace vn::cmd
