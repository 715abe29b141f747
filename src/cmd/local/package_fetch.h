// The `local package` commands that move a package's gitpkg content between the factory and the
// host: init and fetch (download of the branch, the repository inheritance, the sources clone in
// the agent), and status, diff and commit (comparison with the last fetch and the way back).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/local/workspace.h"
#include "core/error.h"
#include "vnapiv1/applications.h"
#include "vnapiv1/projects.h"

namespace vn::cmd {

class Ctx;

// Attach init and fetch / status, diff and commit under the `local package` group.
void initPackageFetchCmds(cli::Command& package);
void initPackageSyncCmds(cli::Command& package);

// Handlers.
Error packageInit(Ctx& x);
Error packageFetch(Ctx& x);
Error packageStatus(Ctx& x);
Error packageDiff(Ctx& x);
Error packageCommit(Ctx& x);

// What init learns before touching the host: the configuration to record (both lists from the
// factory), the parent project and the application.
struct PrePackaging {
  VNLocalBuildConfig cfg;
  vnapiv1::VNProjectFull project;
  vnapiv1::VNApplicationFull app;
};
Result<PrePackaging> prePackagingRoutine(Ctx& x);

// The fetch pipeline shared by init and fetch; cfg is completed with what was used and stored.
// The answer is the gitpkg directory.
Result<std::string> fetchGitpkgAndMockFiles(Ctx& x, VNLocalBuildConfig& cfg, const vnapiv1::VNApplicationFull& app,
                                            bool gitpkg, bool builderConfig, bool force,
                                            const std::string& secretsFile);
Error localBuilderSetUp(Ctx& x, const vnapiv1::VNApplicationFull& app, VNLocalBuildConfig& cfg, bool force,
                        const std::string& secretsFile);
// <workspace>/<parent slug>.json, as the factory describes the parent's repositories.
Error createRepoInheritanceFile(Ctx& x, const std::string& workspaceDir, const vnapiv1::VNObjParent& parent);
// Removes an old clone (after its `git status` unless force) and has the agent clone again.
Error cloneSourcesRepo(Ctx& x, const vnapiv1::VNApplicationFull& app, const VNLocalBuildConfig& cfg, bool force);

// Whether path, resolved through every link, is exactly <resolved root>/<sub>: a package
// directory about to be emptied must not lead anywhere else.
Error checkResolvesTo(const std::string& path, const std::string& root, const std::string& sub);

}  // namespace vn::cmd
