// Pieces of the root's start-up shared between the files of package cmd.
#pragma once

#include <string>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

// Attaches the command groups to the root, in their fixed order.
void attachGroups(cli::Command& root);

// Expands the --logfilename value and sends further log lines to that file.
Error openLogFile(const std::string& value);

// Makes the process-wide printer from the settings.
Error initPrinter(cli::Command& c);

// Opens what the command needs: the factory (REST, and events when asked) and the local builder.
Error openConnections(cli::Command& c, bool needFactory, bool needLocal);

}  // namespace vn::cmd
