// Process-wide state of the program: one instance, owned here, reached through state().
// Everything a command needs beyond its arguments (logger, settings, printer, API clients,
// live connections, event queues) lives in this one object.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"

namespace vn::printer {
class VNPrinter;
}

namespace vn::cmd {

struct State {
  log::Logger cliLogger;           // standard error, level info, until the pre-run sets it up
  config::Reader settings;         // flags, VN_ variables, configuration file, defaults
  Error configReadError;           // outcome of reading the configuration file, for the pre-run
  std::string explicitConfigFile;  // value of --config

  std::shared_ptr<printer::VNPrinter> cliPrinter;  // set by the pre-run

  bool isAdminOnAnyFactory = false;
  std::vector<std::string> keptArgs;  // the arguments as typed when a help word was removed
  std::atomic<bool> headerPrinted{false};
  std::string localBuildRoot;
};

State& state();

}  // namespace vn::cmd
