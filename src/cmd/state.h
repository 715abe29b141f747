// Process-wide state of the program: one instance, owned here, reached through state().
// Everything a command needs beyond its arguments (logger, settings, printer, API clients,
// live connections, event queues) lives in this one object.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "core/chan.h"
#include "core/log.h"
#include "core/uuid.h"
#include "vnapiv1/accounts.h"
#include "vnapiv1/events.h"
#include "vnconnect/vn_connect.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/ladapi/lad_init.h"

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

  std::optional<bool> adminOnAnyFactory;  // isAdminOnAnyFactory(), read once when first asked
  std::vector<std::string> keptArgs;      // the arguments as typed when a help word was removed
  std::atomic<bool> headerPrinted{false};
  std::string localBuildRoot;
  // The token storage that `connections change-storage` switched to, for the rest of the run
  // (the setting it wrote is read only by later runs).
  std::optional<std::string> tokenStorageOverride;

  // API clients and live connections, each set by the pre-run exactly when the command needs
  // it. The shut-down takes the connections away with an exchange, possibly on the signal
  // thread, so read them with load() and keep the copy while using it.
  std::atomic<std::shared_ptr<bckapi::VNBCKAPI>> factoryAPI;
  std::atomic<std::shared_ptr<vnconnect::VNCLIExtConnection>> factoryConnection;
  std::atomic<std::shared_ptr<ladapi::VNLADAPI>> localBuilderAPI;
  std::atomic<std::shared_ptr<vnconnect::VNCLIExtConnection>> localBuilderConnection;

  // Event queues, for the whole process, never closed: factory events (CLIReceiveEvent) and
  // local-builder events (CLIReceiveLocalBEvent).
  Chan<vnapiv1::EventMsg> eventChannel{10};
  Chan<ladapi::VNLocalBuilderEvent> localBuilderEventChannel{10};

  // Users cache: absent until a user identifier is first resolved, then both maps are created
  // and filled together from one listing and never refreshed. Main thread only.
  std::optional<std::unordered_map<UUID, vnapiv1::VNUserFull>> usersByUUID;
  std::optional<std::unordered_map<std::string, UUID>> userUUIDByPseudo;
};

State& state();

}  // namespace vn::cmd
