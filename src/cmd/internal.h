// Pieces of the root's start-up shared between the files of package cmd.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

// Attaches the command groups to the root, in their fixed order.
void attachGroups(cli::Command& root);
// Attaches what this command line needs: the group its first word names (with a group its
// commands run), or every group when it names none, names one that walks the whole tree, or
// a flag before it is one the scan cannot place. A run then builds one group, not all of them.
void attachGroupsFor(cli::Command& root, const std::vector<std::string>& args);
// Attaches the groups not attached yet to a root that attachGroupsFor built in part, for a
// command that walks the whole tree; any other tree is left as it is.
void attachAllGroups(cli::Command& root);
// Each group's words and builder, in that order (for the tests).
std::vector<std::vector<std::string>> groupWordsForTests(std::vector<void (*)(cli::Command&)>* inits);

// Expands the --logfilename value and sends further log lines to that file.
Error openLogFile(const std::string& value);

// Makes the process-wide printer from the settings.
Error initPrinter(cli::Command& c);

// Opens what the command needs: the factory (REST, and events when asked) and the local builder.
Error openConnections(cli::Command& c, bool needFactory, bool needLocal);

}  // namespace vn::cmd
