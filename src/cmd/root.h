// The root of the command tree, the entry point's Execute, the persistent pre-run and the
// one shut-down routine of every run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

// Annotations a command's builder attaches to tell the pre-run what to open.
inline constexpr const char* kAnnotBckConnect = "__bck_connect__";             // "FALSE": never the factory
inline constexpr const char* kAnnotBckWsConnect = "__bck_ws_connect__";        // "TRUE": factory events
inline constexpr const char* kAnnotLadConnect = "__lad_connect__";             // "TRUE": local builder
inline constexpr const char* kAnnotArgNeedBck = "__arg_need_bck_connect__";    // "TRUE"
inline constexpr const char* kAnnotFlagNeedBck = "__flag_need_bck_connect__";  // "TRUE"

// Builds the tree, reworks help words, runs the command and ends the run. Never returns
// with a failed command unless --noerror is set.
void Execute(int argc, char** argv) noexcept;
// The part of Execute after the tree is built: rework, run, shut down.
void executeRoot(std::unique_ptr<cli::Command> root, const std::vector<std::string>& args) noexcept;

// The command tree, built once per process: the root and its groups; given the command line,
// only the groups it needs (attachGroupsFor).
std::unique_ptr<cli::Command> RootCmd(const std::vector<std::string>* args = nullptr);
void initRootCmd(cli::Command& root);

std::string flagAliasNormalizeFunc(const cli::FlagSet& fs, const std::string& name);

// Removes the help words from a line whose command is an update command or one of
// `local package service|metadata|build` (the help for those is printed by the pre-run and
// the local package handling). Returns the reduced list, or an empty list when nothing was
// removed; keeps the order of the other words and remembers the list as typed in keptArgs.
std::vector<std::string> reworksArgsIfNeeded(cli::Command& root, const std::vector<std::string>& args);

Error mainPersistentPreRunE(cli::Command& c, const std::vector<std::string>& args);
bool isBCKConnectNecessary(cli::Command& c, const std::vector<std::string>& args);
bool isWSBCKConnectNecessary(cli::Command& c);
bool isThereHelpInFlagValue(cli::Command& c);

// Configuration.
void initConfig();
Result<std::string> getConfigDir();
Error initOrUpdateDefCfgFile(const std::string& key, const std::string& value);

// Shut-down: flushes the printer, closes the connections, stops the signal monitor and,
// when exit is set and status is not 0 and --noerror is not set, ends the process.
// Idempotent and safe when the main thread and the signal thread reach it together.
void endProperlyCLI(bool exit, int status);

// Crash report for an exception that escaped (any thread): writes vn-cli.crash in the
// configuration directory and ends the run with status 1.
void gracefulRecoverFromPanic(const std::string& errorText, const std::string& stackTrace);
// Installs the handler that turns an escaping exception into gracefulRecoverFromPanic.
void armPanicGuard();

// Completion group.
void initCompCmd(cli::Command& root);
std::vector<std::string> cleanCompletionTab(const std::vector<std::string>& candidates,
                                            const std::vector<std::string>& leaveOut);

}  // namespace vn::cmd
