// Preparing a host for local builds: `local check-setup` (factory, agent, mounts of the host
// trees into the agent, QEMU in the agent) and `local secrets-init` (the template of a project
// environment's secrets file).
#pragma once

#include <string>

#include "core/error.h"

namespace vn::cmd {

class Ctx;

// Handler of `local check-setup`: the four checks in order, each under its padded label with
// "[OK]" or "[KO]"; the first failure ends the command with its error.
Error localCheckSetup(Ctx& x);

// The host sources and packages roots must be seen by the agent under gitsources/ and gitpkgs/
// with the files owned by devel: a fresh empty file in each root, listed by the agent with
// `ls -al`, and always removed afterwards.
Error checkLocalBuilderMountPoints();
// The same with the host roots given.
Error checkMountPointsIn(const std::string& hostSourcesRoot, const std::string& hostPkgsRoot);

// The packaging tool's QEMU self-test in the agent: zorvik -vvv testqemu --arch aarch64.
Error checkQemuSetUp();

// Whether an `ls -al` line shows a file owned by devel.
bool ownedByDevel(const std::string& lsLine);

// Handler of `local secrets-init <prj-ID>`: a JSON object with every secret key of the project
// environment mapped to "_TO_COMPLETE_", in <current directory>/<slug>_secrets.json or in
// --secrets-file, mode 0600; an existing file is replaced only after "y" (or with --force), the
// end of the input being no answer. No secret: a warning in the log and no file.
Error localSecretsInit(Ctx& x);

}  // namespace vn::cmd
