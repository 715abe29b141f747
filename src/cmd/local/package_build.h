// `local package build`, `shell`, `service`, `metadata` and `clean`: the packaging tool run in
// the agent on a package resolved from its local build configuration, with the terminal relayed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

class Ctx;

// Adds build, service, metadata and shell to the `local package` group.
void initPackageBuildCmds(cli::Command& pkg);
// Adds clean to the `local package` group.
void initPackageCleanCmd(cli::Command& pkg);

// Handlers.
Error startBuild(Ctx& x);
Error startShell(Ctx& x);
Error packageService(Ctx& x);
Error packageMetadata(Ctx& x);
Error packageClean(Ctx& x);

// When the start-up kept the arguments as typed (a help word was removed), prints the command's
// usage and then the tool's own help for sub-command word, fetched from the agent; `handled`
// tells the caller to end with `err`. Empties the kept arguments once used.
struct HelpForwarding {
  bool handled = false;
  Error err;
};
HelpForwarding handleZorvikSubCmdHelp(Ctx& x, const std::vector<std::string>& keptArgs, const std::string& word);

// The words of the command line meant for the tool: the process arguments without the words
// that name the command, without every flag of the command the program parsed (with its value),
// and without the application argument. Taken by position: a tool argument equal to a flag
// value or a command name is kept.
Result<std::vector<std::string>> getZorvikArgs(cli::Command& c);
std::vector<std::string> zorvikArgsOf(cli::Command& c, const std::vector<std::string>& words);

// The mock name in the root line of a mock configuration file; "" when it has none.
Result<std::string> getMockNameFromCfgFile(const std::string& path);
// Has the agent remove the mock environment named name, with the terminal relayed.
Error handleZorvikCleanMock(Ctx& x, const std::string& name);

// The opening banner, a flush, the terminal size, the POST to path and the relay of its ticket,
// then the closing banner. The relay's result (a start failure ends before the closing banner).
Error relayZorvikRun(Ctx& x, std::string_view path, const std::string& workingDir, std::vector<std::string> zorvikFlags,
                     std::vector<std::string> subcmdFlags);

}  // namespace vn::cmd
