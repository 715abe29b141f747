// A small command tree shaped like the program's: persistent flags on the root, groups,
// hidden commands and flags, completion functions, a pass-through command. The tests use
// it in-process, and the test binary serves it as "vn-cli" to the real shells.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vn::cli::testing {

struct Tree {
  std::unique_ptr<Command> root;
  std::vector<std::string> calls;  // what ran, in order: "run:<path>:<args joined by |>"
};

std::unique_ptr<Tree> buildTree();

// The directive names printed on standard error by a completion request.
int runAsProgram(int argc, char** argv);

}  // namespace vn::cli::testing
