// The readers of the administrator mark of saved factory connections, on files as they may be
// found in the configuration directory. Each case runs in a child process with its own HOME,
// since the configuration directory is fixed once per process.
#include "cmd/admin/admin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "cmd/state.h"

namespace fs = std::filesystem;

namespace {

struct TempHome {
  std::string dir;
  TempHome() {
    char tmpl[] = "/tmp/vn-admin-home-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir + "/.velnora/vn-cli");
  }
  ~TempHome() { fs::remove_all(dir); }
};

std::string record(const std::string& alias, bool admin) {
  return "{\"alias\": \"" + alias + "\", \"serverurl\": \"https://" + alias + ".example\", \"token\": \"t\", " +
         "\"is_admin\": " + (admin ? "true" : "false") + "}";
}

std::string render(const vn::Result<bool>& r) { return r ? (*r ? "true" : "false") : "error: " + r.error().message(); }

// Both readers' answers, with `alias` as serveralias, over a factory file holding `file` (none
// when it is not given).
std::pair<std::string, std::string> readersOn(const std::optional<std::string>& file, const std::string& alias) {
  TempHome h;
  if (file) std::ofstream(h.dir + "/.velnora/vn-cli/access_token.json") << *file;
  std::string out = h.dir + "/answers";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", h.dir.c_str(), 1);
    std::ofstream o(out);
    auto dir = vn::cmd::getConfigDir();
    if (!dir || *dir != h.dir + "/.velnora/vn-cli/") {
      o << "the configuration directory was fixed before the test\n";
      std::_Exit(1);
    }
    vn::cmd::state().settings.setDefault("serveralias", alias);
    o << render(vn::cmd::isUserAdminOnAnyStack()) << "\n" << render(vn::cmd::isUserAdminOnCurrentStack()) << "\n";
    o.flush();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::string any, current;
  std::getline(in, any);
  std::getline(in, current);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << any;
  return {any, current};
}

TEST(AdminMark, AnySavedFactoryAndTheCurrentAliasAsStored) {
  const std::string notFound =
      "error: no connection has been found with the identifier \"default\", please provide an existing one";
  struct Case {
    std::string what;
    std::optional<std::string> file;
    std::string any, current;
  };
  const std::vector<Case> cases = {
      {"no file yet", std::nullopt, "false", notFound},
      {"empty list", "[]", "false", notFound},
      {"none marked", "[" + record("default", false) + "," + record("prod", false) + "]", "false", "false"},
      {"another alias marked", "[" + record("default", false) + "," + record("prod", true) + "]", "true", "false"},
      {"the current alias marked", "[" + record("prod", false) + "," + record("default", true) + "]", "true", "true"},
      // A file edited by hand with the alias twice: its last record counts, as for the pre-run.
      {"alias twice", "[" + record("default", true) + "," + record("default", false) + "]", "true", "false"},
      {"alias not saved", "[" + record("prod", true) + "]", "true", notFound},
  };
  for (const auto& c : cases) {
    auto [any, current] = readersOn(c.file, "default");
    EXPECT_EQ(any, c.any) << c.what;
    EXPECT_EQ(current, c.current) << c.what;
  }

  // A file that is not a list of records is an error for both.
  auto [any, current] = readersOn("{\"alias\": \"default\"}", "default");
  EXPECT_EQ(any.rfind("error: ", 0), 0u) << any;
  EXPECT_EQ(current.rfind("error: ", 0), 0u) << current;
}

}  // namespace
