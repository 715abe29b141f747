// `local package clean`: the mocks of a package in the agent, the mock configuration copies the
// tool left beside the packages root, the package's two directories and the project directories
// they leave empty; with --init, `local package init` run again under the previous roots.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cmd/internal.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/package_build.h"
#include "cmd/local/resolve.h"
#include "cmd/local/workspace.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/run.h"
#include "utils/text.h"

namespace vn::cmd {

namespace {

// Clears a package from the local build tree in a strict order, because each step needs what the
// next one destroys. cleanPreRun first readies the agent and, with --init, the connection.
// packageClean then resolves the paths, reads the stored build configuration and asks about
// changed sources while everything is still in place. The mock names come from files inside the
// package directory, so the agent cleans the mocks before that directory goes. Removals pass
// through helpers that compare the target with its root, and the optional init runs last, on
// values saved at the start.
std::string lastElement(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
// "/w/proj/app" gives "/w/proj"; both "/app" and a path without a slash give "/", so the result is
// never empty.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What lstat says of path: 0 when it is missing.
Result<mode_t> kindOf(const std::string& path) {
  // lstat reports a link as a link, so a link to a directory does not count as a directory for the
  // callers.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st.st_mode;
  // ENOTDIR means that a parent in the path is a plain file, so nothing can exist at path either.
  // No real file has a zero mode, which lets callers test for 0.
  if (errno == ENOENT || errno == ENOTDIR) return mode_t{0};
  return failf("lstat {}: {}", path, sysErrorText(errno));
}

// Removes dir with its content, only when it lies strictly below root; links inside are removed
// themselves, never followed.
Error removeBelow(const std::string& dir, const std::string& root) {
  // Both sides are cleaned before the comparison, so that a different spelling of the same path
  // cannot change the outcome. The root itself is refused by its own test.
  const std::string d = utils::cleanPath(dir), r = utils::cleanPath(root);
  if (d == r || !isPathInside(d, r)) return Error::make("refusing to remove '{}': it is not inside '{}'", d, r);
  // With an error_code, remove_all reports a failure instead of throwing, and a directory that is
  // already gone is no error.
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  if (ec) return Error::make("unlinkat {}: {}", d, ec.message());
  return {};
}

// A copy of a mock configuration file, when it exists and is no directory.
Error removeCopy(const std::string& path) {
  // A missing copy and a directory in its place both count as success, so neither stops the clean;
  // a failed lstat does.
  auto kind = kindOf(path);
  if (!kind) return kind.error();
  if (*kind == 0) return {};
  if (S_ISDIR(*kind)) {
    state().cliLogger.warnf("'{}' is a directory, it is left in place", path);
    return {};
  }
  return utils::RemoveFileIfExists(path);
}

// The mock configuration files below <gitpkg>/.zorvik, in lexical order; links are not read.
Result<std::vector<std::string>> mockConfigFiles(const std::string& gitpkgDir) {
  const std::string dir = gitpkgDir + "/.zorvik";
  // A package without this directory, or with something else under that name, has an empty list
  // and the clean goes on. Only a failed lstat or walk is an error.
  auto kind = kindOf(dir);
  if (!kind) return fail(kind.error());
  std::vector<std::string> files;
  if (*kind == 0) return files;
  if (!S_ISDIR(*kind)) {
    state().cliLogger.warnf("'{}' is not a directory: no mock to clean", dir);
    return files;
  }
  Error e = utils::walkTree(dir, [&](const utils::WalkEntry& en) -> Error {
    if (S_ISREG(en.st.st_mode)) files.push_back(en.path);
    return {};
  });
  if (e) return fail(e);
  // Sorting makes the order of the agent runs independent of the order in which the walk meets the
  // files.
  std::sort(files.begin(), files.end());
  return files;
}

// `local package init`, found from the root as if typed with the package name.
Result<std::pair<cli::Command*, std::vector<std::string>>> findInit(cli::Command& c, const std::string& package) {
  // The second half of the result holds the arguments left for init, which packageClean passes on
  // to its run. The name is compared because a lookup can succeed on another command than the one
  // wanted.
  auto found = c.root().find({"local", "package", "init", package});
  if (!found || found->first->name() != "init" || !found->first->runnable()) {
    if (!found) state().cliLogger.debugf("looking for the init command: {}", found.error().message());
    return fail("the command 'vn-cli local package init' is not available");
  }
  return std::move(*found);
}

// The pre-run of clean: the agent's events and build root, and with --init the factory
// connection that init needs, opened before anything is removed.
Error cleanPreRun(Ctx& x) {
  if (Error e = initEventsVNLAD(x)) return e;
  auto init = x.flag("init");
  if (!init) return init.error();
  if (!*init) return {};
  // The package name can be empty here since only the command is used; packageClean looks it up
  // again with the real name.
  auto found = findInit(x.cmd, "");
  if (!found) return found.error();
  return openConnections(*found->first, true, false);
}

}  // namespace

// Takes the text between the first '=' and the second one or the end of the line, drops the single
// quotes and trims it. For "config_opts['root'] = 'demo-x86'" the first '=' is at 20, the rest
// without quotes is " demo-x86", and the trim keeps 8 characters from position 1. A file without
// such a line is no error: it gives "".
Result<std::string> getMockNameFromCfgFile(const std::string& path) {
  auto text = utils::readStateFile(path);
  if (!text) return fail(text.error());
  std::string line = utils::ExtractLineWithPrefix(*text, "config_opts['root']");
  auto eq = line.find('=');
  if (eq == std::string::npos) return std::string();
  auto end = line.find('=', eq + 1);
  std::string name = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
  auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
}

// The mock is identified by its name alone, so the run takes /tmp as working directory and needs
// nothing of the package. "-v" goes to the tool and "-n" to its sub-command.
Error handleZorvikCleanMock(Ctx& x, const std::string& name) {
  return relayZorvikRun(x, ladapi::kZorvikCleanMockPath, "/tmp", {"-v"}, {"-n", name});
}

Error packageClean(Ctx& x) {
  auto& log = state().cliLogger;
  x.out.CustomColorPrint("RESET", "-- Package cleaning requested by user --\n\n");
  // Checked up front and even with --force, from a directory that does not depend on the package.
  if (utils::RunCmdInDirectory("/tmp/", "git", {"--version"}).err)
    return Error("please install 'git' package to be able to run the 'vn-cli local package clean' command");
  auto init = x.flag("init");
  if (!init) return init.error();
  auto force = x.flag("force");
  if (!force) return force.error();

  auto paths = findPathsToDelete(x, x.args);
  if (!paths) return paths.error();
  const std::string gitpkg = utils::cleanPath(paths->gitpkg);
  // Empty means that there is no sources directory; it stays empty so that the later tests skip
  // the status check and the removals.
  const std::string sources = paths->sources.empty() ? std::string() : utils::cleanPath(paths->sources);

  VNLocalBuildConfig previous;
  // Has to be read now: the configuration lies under the package directory, which is removed
  // before init needs the two roots.
  if (*init) {
    auto cfg = getLocalBuildConfig(gitpkg, true);
    if (!cfg) return cfg.error();
    previous = cfg->cfg;
  }

  if (!*force && !sources.empty()) {
    // When git fails here the sources are treated as not versioned and no question is asked.
    // Untracked files do lead to the question, since git then prints another closing line.
    auto status = utils::RunCmdInDirectory(sources, "git", {"status"});
    if (status.err) {
      log.info("The source directory may not be a git repository: ignoring");
    } else if (status.output.find("nothing to commit, working tree clean") == std::string::npos) {
      auto answer = vnYesOrNoQuestion(
          "There are some modifications inside your gitsources. Are you sure you want to delete? (Y/n)");
      if (!answer) return answer.error();
      // Declining is a normal end, not an error, and nothing has been removed yet.
      if (*answer == "n") return {};
    }
  }

  auto noMock = x.flag("no-mock");
  if (!noMock) return noMock.error();
  if (!*noMock) {
    auto files = mockConfigFiles(gitpkg);
    if (!files) return files.error();
    for (const auto& file : *files) {
      const std::string name = lastElement(file);
      auto mock = getMockNameFromCfgFile(file);
      // An unreadable file is logged and leaves the name empty, so the test below skips it
      // together with its copies.
      if (!mock) log.errorf("error while getting the mock name for '{}': {}", name, mock.error().message());
      std::string mockName = mock ? *mock : std::string();
      if (mockName.empty()) {
        log.warnf("No mock found for {}", name);
        continue;
      }
      x.out.CustomColorPrintF("RESET", "Deleting mock '{}'...\n", mockName);
      // A failure in the agent is only logged: the copies of this file and the directories are
      // still removed.
      if (Error e = handleZorvikCleanMock(x, mockName))
        log.errorf("error while cleaning the mock named '{}': {}", mockName, e.message());
      auto root = getCustomBuildsDirs("pkgsdir");
      if (!root) return root.error();
      // The name is about to be joined to two directories, so it must be a single path element
      // before it reaches removeCopy.
      if (Error e = checkPathElement("mock configuration file name", name)) return e;
      if (Error e = removeCopy(*root + "/" + name)) return e;
      // With the packages root at /w/gitpkgs, the copies of a.cfg are /w/gitpkgs/a.cfg and
      // /w/.zorvikroot/a.cfg.
      if (Error e = removeCopy(utils::cleanPath(*root + "/../.zorvikroot") + "/" + name)) return e;
    }
  }

  auto sourcesRoot = getCustomBuildsDirs("sourcesdir");
  if (!sourcesRoot) return sourcesRoot.error();
  auto packagesRoot = getCustomBuildsDirs("pkgsdir");
  if (!packagesRoot) return packagesRoot.error();
  if (!sources.empty())
    if (Error e = removeBelow(sources, *sourcesRoot)) return e;
  // The package directory goes after the sources: if removing the sources fails, the build
  // configuration is still there.
  if (Error e = removeBelow(gitpkg, *packagesRoot)) return e;
  // The project directories, only while they are below their roots (never the roots).
  auto removeProjectDir = [](const std::string& dir, const std::string& root) -> Error {
    // Unlike removeBelow, a directory outside the root is skipped without an error. A package
    // directly under /w/gitpkgs has the root as parent, and that must stay.
    const std::string r = utils::cleanPath(root);
    if (dir == r || !isPathInside(dir, r)) return {};
    // A project that still holds another package is not empty and is kept, which is why this runs
    // after the removals.
    return utils::RemoveDirIfEmpty(dir);
  };
  if (!sources.empty())
    if (Error e = removeProjectDir(parentOf(sources), *sourcesRoot)) return e;
  if (Error e = removeProjectDir(parentOf(gitpkg), *packagesRoot)) return e;

  if (*init) {
    // Both names are read from the path text, so they remain available after the removal:
    // /w/gitpkgs/proj/app gives package "app" and project "proj".
    auto found = findInit(x.cmd, lastElement(gitpkg));
    if (!found) return found.error();
    cli::Command& initCmd = *found->first;
    const std::string project = lastElement(parentOf(gitpkg));
    for (const auto& [flag, value] : {std::pair<const char*, std::string>{"pkgsdir", previous.PackagesDir},
                                      {"sourcesdir", previous.SourcesDir},
                                      {"project", project}}) {
      // The values are set as if typed, so init recreates the package under the roots it had
      // before, even if the current settings differ.
      if (Error e = initCmd.flags().set(flag, value)) {
        logFlagError(flag);
        return e;
      }
    }
    x.out.CustomColorPrint("RESET", "\n");
    x.out.ForceFlush();
    // Calling the command directly bypasses the usual dispatch, so its pre-run has to be called by
    // hand before its run.
    if (initCmd.preRunE)
      if (Error e = initCmd.preRunE(initCmd, found->second)) return e;
    if (Error e = initCmd.runE(initCmd, found->second)) return e;
  }
  // Reached only when the removals, and init if requested, returned no error; a mock that the
  // agent failed to clean does not prevent it.
  x.out.CustomColorPrint("GREEN", "CLEANED\n");
  return {};
}

void initPackageCleanCmd(cli::Command& pkg) {
  auto& c = add(pkg, {.use = "clean <app-ID>",
                      .shortHelp = "Delete all the directories created for local building",
                      .longHelp = "Delete all the directories created for local building of the application <app-ID>",
                      .run = packageClean,
                      .needs = need::nothing | need::localBuilder,
                      .preRun = cleanPreRun,
                      .completeArgs = getListAppsFromBldCfgAsTab});
  c.flags().Bool("init", "i", false,
                 "[Optional] If set, vn-cli initializes a new clean directory with configurations found in the "
                 "previous one");
  c.flags().String("project", "p", "", "[Optional] Specify the application's parent project slug");
  completeFlag(c, "project", getListPrjsFromBldCfgAsTab);
  c.flags().Bool("force", "f", false,
                 "[Optional] If set, vn-cli clean directories without checking for sources modification");
  c.flags().Bool("no-mock", "n", false,
                 "[Optional] If set, the mock directory is not deleted inside the local-builder");
}

}  // namespace vn::cmd
