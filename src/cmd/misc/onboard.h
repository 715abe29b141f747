// `vn-cli onboard`: the interactive set-up of a new installation. It asks for a factory
// connection (alias, address, access token), then for the local-builder agent's address
// (checked for reachability) and the two host directories the local builder shares, and writes
// the two connection files and the configuration file. It opens no connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"

namespace vn::cmd {

// Setting naming the factory offered when the user gives no address (onboarding and the
// pre-run's token prompt); kDefaultFactoryURL when the setting is unset or empty.
inline constexpr const char* kDefaultFactoryURLKey = "default-factory-url";
inline constexpr const char* kDefaultFactoryURL = "https://factory.velnora.io";
std::string defaultFactoryEndpoint();

// The `onboard` command object, for the root.
std::unique_ptr<cli::Command> newOnboardCmd();

// Handler of `onboard`.
Error vnOnBoard(Ctx& x);
// The factory part: asks alias, address and token, deletes the alias's cookie file, writes
// `serveralias` and the record ("local_builder" is refused as an alias).
Error vnOnBoardBck();
// The local-builder part: asks the agent's address until it answers on port 8080 or the user
// keeps it, saves the "local_builder" record, then asks for `sourcesdir` and `pkgsdir`.
Error vnOnBoardLocal();
// One host directory: the default when it exists and is accepted, else the one typed (created
// on request); its path is written under `key` in the configuration file.
Error vnOnBoardLocalMountedDir(const std::string& defaultDir, const std::string& key);

}  // namespace vn::cmd
