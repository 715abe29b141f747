#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/internal.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnutils/filepath.h"

namespace vn::cmd {

Error openLogFile(const std::string& value) {
  State& st = state();
  vnutils::ResolvedPath p = vnutils::ResolveEnvVar(value);
  // A reference to an undefined variable would send the log somewhere unexpected: refuse.
  if (!p.ok()) return p.err;
  int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!f) {
    if (fd >= 0) ::close(fd);
    return Error::make("cannot create log file {}", p.path);
  }
  st.cliLogger.infof("Logging to file: {}", p.path);
  st.cliLogger.setOutput(f);
  return {};
}

Error initPrinter(cli::Command& c) {
  State& st = state();
  auto p = printer::InitVNPrinter(&st.cliLogger, st.settings.getBool("rawoutput"), st.settings.getBool("nopager"),
                                  &std::cout, &c.outOrStdout());
  if (!p) return p.error();
  std::atomic_store(&st.cliPrinter, *p);
  return {};
}

Error openConnections(cli::Command&, bool needFactory, bool needLocal) {
  if (!needFactory && !needLocal) return {};
  return Error("this command needs a connection that this build cannot open yet");
}

}  // namespace vn::cmd
