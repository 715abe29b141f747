#include "cmd/internal.h"
#include "cmd/state.h"

namespace vn::cmd {

Error openLogFile(const std::string& value) {
  State& st = state();
  if (Error e = st.cliLogger.openFile(value)) return Error::make("cannot create log file {}", value);
  return {};
}

Error initPrinter(cli::Command&) { return {}; }

Error openConnections(cli::Command&, bool needFactory, bool needLocal) {
  if (!needFactory && !needLocal) return {};
  return Error("this command needs a connection that this build cannot open yet");
}

}  // namespace vn::cmd
