#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "cmd/buildinfo.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "core/safetext.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "signals/signals.h"
#include "utils/files.h"

namespace vn::cmd {

namespace {
// Ends the process from any thread without running static destructors under other threads' feet.
[[noreturn]] void terminateProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// Set by the first call that is going to end the process with a non-zero status. A shut-down
// on the signal thread (Ctrl-C) closes the connections under the main thread's feet, which then
// fails and comes here too: its status must not replace the one already on its way out.
std::atomic<bool> terminating{false};

[[noreturn]] void waitForTheOtherEnd() {
  for (;;) ::pause();
}
}  // namespace

void endProperlyCLI(bool exit, int status) {
  State& st = state();
  if (exit && status != 0 && !st.settings.getBool("noerror")) {
    if (terminating.exchange(true)) waitForTheOtherEnd();
  } else if (terminating.load()) {
    waitForTheOtherEnd();
  }
  printer::restoreTerminal();
  // Another thread may be replacing the printer: work on our own reference.
  if (std::shared_ptr<printer::VNPrinter> p = std::atomic_load(&st.cliPrinter)) p->ForceFlush();
  std::cout.flush();
  // Whichever thread takes a connection first closes it (cookie file saved, websocket closed);
  // a later or concurrent shut-down finds nothing left to close.
  if (auto c = st.factoryConnection.exchange(nullptr)) c->VNConnClose();
  if (auto c = st.localBuilderConnection.exchange(nullptr)) c->VNConnClose();
  signals::StopMonitoring();
  if (!exit || status == 0 || st.settings.getBool("noerror")) return;
  st.cliLogger.debugf("End vn-cli with signal {}", status);
  terminateProcess(status);
}

void gracefulRecoverFromPanic(const std::string& errorText, const std::string& stackTrace) {
  State& st = state();
  auto& logger = st.cliLogger;
  logger.error("something wrong happened while running vn-cli");
  if (std::string(BuildMode) != "production") {
    std::cerr << "panic: " << escapeControls(errorText) << "\n\n" << stackTrace << std::endl;
    endProperlyCLI(true, 2);
    terminateProcess(0);
  }
  auto dir = getConfigDir();
  if (!dir) {
    logger.error(dir.error().message());
  } else {
    std::string path = *dir + "vn-cli.crash";
    std::string body = "error: " + errorText + "\n\nStacktrace: \n\n" + stackTrace + "\n";
    if (Error e = utils::writeFileAtomic(path, body, utils::kUserFile)) {
      logger.error(e.message());
    } else {
      logger.error("");
      logger.errorf("a crash report file, named {}, has been created inside {}", "vn-cli.crash", *dir);
    }
  }
  endProperlyCLI(true, 1);
  terminateProcess(0);  // --noerror: the crash still ends the run
}

namespace {
void onTerminate() {
  // Called where the exception escaped, before any unwinding: the trace shows the throw site.
  std::string text = "unknown panic";
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (const std::string& s) {
      text = s;
    } catch (const char* s) {
      text = s;
    } catch (...) {
    }
  } else {
    text = "program terminated";
  }
  gracefulRecoverFromPanic(text, currentStackTrace(2));
}
}  // namespace

void armPanicGuard() { std::set_terminate(onTerminate); }

}  // namespace vn::cmd
