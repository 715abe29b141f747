// `local exec` and the root command `zorvik`: a command line run interactively in the agent, in
// the agent directory that corresponds to where the user stands on the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

class Ctx;

// Attaches the root command `zorvik`, which parses no flags: every word goes to the tool.
void initZorvikCmd(cli::Command& root);

// Handlers of `local exec` and `zorvik`.
Error execCmdLine(Ctx& x);
Error zorvikWrapperCmd(Ctx& x);

// The arguments joined by single spaces, as typed. None: "no command found to run. Format:
// \"vn-cli local exec -- <cmdline>\"".
Result<std::string> getCmdLine(const std::vector<std::string>& args);

// `pkgsdir` or `sourcesdir` without the flag parser: the factory record's value when not empty,
// else the value in the configuration file loaded at start (its plain text form; "" when the
// file lacks the key). No file: "the configuration file used by vn-cli has not been found".
Result<std::string> manuallyGetFlagInConfigFile(const std::string& key);

// The agent directory for dir when it is inside hostRoot (equal to it, or continuing it after a
// "/"): the leading root replaced by agentRoot. Nothing otherwise.
std::optional<std::string> mapIntoAgent(const std::string& dir, const std::string& hostRoot,
                                        const std::string& agentRoot);

// The current directory as the user's shell names it: $PWD when it is absolute and is the same
// directory, else the physical path.
Result<std::string> currentDirectory();

}  // namespace vn::cmd
