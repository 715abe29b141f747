// Shared pieces of the workspace and resolution tests: a home directory of their own for the
// whole test program (the configuration directory is read from it once per process), fresh
// settings per test, a printer writing into a string, the factory connection record, scratch
// trees and the program log captured in a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/local/workspace.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::testing {

namespace fs = std::filesystem;

inline std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& p, const std::string& text) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline mode_t modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The home of this test program, made before anything reads the configuration directory.
inline const std::string& testHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/vn-local-home-XXXXXX";
    std::string h = ::mkdtemp(tmpl);
    ::setenv("HOME", h.c_str(), 1);
    return h;
  }();
  return home;
}

class LocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& home = testHome();
    auto cfg = cmd::getConfigDir();
    ASSERT_TRUE(cfg);
    // Never write into a real user's configuration.
    ASSERT_EQ(*cfg, home + "/.velnora/vn-cli/");
    cfgDir = *cfg;
    fs::remove_all(cfgDir);
    fs::create_directories(cfgDir);

    savedSettings = cmd::state().settings;
    cmd::state().settings = config::Reader{};
    cmd::state().settings.setDefault("serveralias", "default");

    printer = std::make_shared<printer::VNPrinter>(&cmd::state().cliLogger, false, true, &out, &out, true);
    cmd::state().cliPrinter = printer;

    char tmpl[] = "/tmp/vn-local-XXXXXX";
    dir = ::mkdtemp(tmpl);
    char buf[4096];
    savedCwd = ::getcwd(buf, sizeof buf) ? buf : "/";
  }
  void TearDown() override {
    if (::chdir(savedCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    cmd::state().settings = savedSettings;
    cmd::state().cliPrinter.reset();
    cmd::state().cliLogger.setOutput(nullptr);
    fs::remove_all(dir);
    fs::remove_all(cfgDir);
  }

  // The factory record of alias "default" with these roots.
  void record(const std::string& pkgsdir, const std::string& sourcesdir, const std::string& alias = "default") {
    nlohmann::json r = nlohmann::json::array({{{"alias", alias},
                                               {"serverurl", "https://factory.example"},
                                               {"token", "t"},
                                               {"is_admin", false},
                                               {"localbuilder_url", ""},
                                               {"pkgsdir", pkgsdir},
                                               {"sourcesdir", sourcesdir},
                                               {"localbuilder_root_dir", ""}}});
    writeAll(cfgDir + "access_token.json", r.dump(1, '\t'));
    ::chmod((cfgDir + "access_token.json").c_str(), 0600);
  }

  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  void write(const std::string& rel, const std::string& text = "x\n") const { writeAll(path(rel), text); }

  // A package's local_build_config.json below the packages root.
  void config(const std::string& pkgsRoot, const std::string& at, const cmd::VNLocalBuildConfig& c) const {
    fs::create_directories(pkgsRoot + "/" + at + "/.vn-cli");
    ASSERT_FALSE(cmd::saveLocalBuildConfig(pkgsRoot + "/" + at + "/.vn-cli/local_build_config.json", c));
  }

  // What the printer wrote so far.
  std::string printed() {
    printer->ForceFlush();
    std::string s = out.str();
    out.str("");
    return s;
  }

  // Sends the program log to a file until logText() reads it back.
  void captureLog() {
    logFile = dir + "/log.txt";
    ASSERT_FALSE(cmd::state().cliLogger.openFile(logFile));
  }
  std::string logText() {
    cmd::state().cliLogger.setOutput(nullptr);
    return readAll(logFile);
  }

  std::string cfgDir, dir, savedCwd, logFile;
  config::Reader savedSettings;
  std::ostringstream out;
  std::shared_ptr<printer::VNPrinter> printer;
};

inline cmd::VNLocalBuildConfig localConfig(std::string project, std::string slug, std::string pkg,
                                           std::vector<std::string> distros = {},
                                           std::vector<std::string> archs = {"aarch64"}) {
  cmd::VNLocalBuildConfig c;
  c.ProjectSlug = std::move(project);
  c.AppSlug = std::move(slug);
  c.AppPkgName = std::move(pkg);
  c.DistrosList = std::move(distros);
  c.ArchsList = std::move(archs);
  return c;
}

}  // namespace vn::testing
