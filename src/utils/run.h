// Running a host program and reading its output back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vn::utils {

struct CmdOutput {
  std::string output;  // standard output and standard error, merged in the order written
  Error err;           // start failure, "exit status N", or "signal: N"; empty on success
};

// Runs program (looked up on PATH when its name holds no "/") with args in dir, with the
// inherited environment and an empty standard input, and waits for it. The output is returned
// also when err is set.
CmdOutput RunCmdInDirectory(const std::string& dir, const std::string& program, const std::vector<std::string>& args);

}  // namespace vn::utils
