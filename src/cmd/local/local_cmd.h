// The `local` group: its tree, the pre-run shared by the commands that run something in the
// agent (event subscriptions and the build-root probe), the agent-side roots and the host working
// directories of a package.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

class Ctx;

// Build-root candidates, tried in this order when no root is saved.
inline const std::vector<std::string> kBuildRootCandidates{"/home/devel/vn-build", "/home/devel", "/root"};

// Builds `local` (persistent -S/--sourcesdir and -P/--pkgsdir) with exec, package,
// connections, check-setup and secrets-init, and attaches it to the root.
void initLocalNewCmd(cli::Command& root);

// Pre-run of the local commands that run a process in the agent: subscribes to "stdout",
// "stderr" and "process_ended" on the agent, records the local handler of each, then makes sure
// localBuildRoot names a directory the agent can list (the saved one alone, or the first of the
// candidates). Fails with the first subscription error, with the disconnection error when the
// agent's websocket does not come back, or with "the directory '%s', given as build directory
// does not exist in the local-builder".
Error initEventsVNLAD(Ctx& x);

// <localBuildRoot>/gitpkgs and <localBuildRoot>/gitsources; the bare names (and an error line in
// the log) while the root is not known.
std::string getLclBldGitpkgsDir();
std::string getLclBldGitsourcesDir();

// Creates, each only when missing and in this order: <sources>/<project>, <pkgs>/<project>,
// <sources>/<project>/<package>, <pkgs>/<project>/<package> and its .vn-cli. The first failure
// is returned and the directories after it are not tried.
Error createLocalBuilderWorkingDirs(const std::string& sourcesRoot, const std::string& pkgsRoot,
                                    const std::string& project, const std::string& package);

// Completion from the local build configurations found under the host packages root: the
// project slugs (part 0) or the application slugs (part 1) of their "<project>/<application>"
// keys, each once, or the union of their distribution or architecture lists. No file names are
// offered; any error gives no candidates. The order is not fixed.
cli::Completions getListObjectFromBldCfgAsTab(int part);
cli::Completions getListPrjsFromBldCfgAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete);
cli::Completions getListAppsFromBldCfgAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete);
// The application slugs until an argument names one of them, then the shell's file names.
cli::Completions getListAppsFromBldCfgAndFileAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                   const std::string& toComplete);
cli::Completions getListDistroFromBldCfgAsTab(cli::Command& c, const std::vector<std::string>& args,
                                              const std::string& toComplete);
cli::Completions getListArchFromBldCfgAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete);

}  // namespace vn::cmd
