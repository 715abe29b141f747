/*
 * Prepares what a command needs before it runs: the log file, the printer, and the factory and
 * local-builder connections. The functions meet in the shared state object: initPrinter stores the
 * printer that requestAccessToken later loads, so it has to run before a connection can ask for a
 * token. openConnections reads the saved records, asks for a token where the factory record has
 * none, then stores each API object and connection in the state for the command to use. The
 * factory side goes first, because its record can also supply the local builder's address and root
 * directory.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/connect.h"
#include "cmd/connections/connections.h"
#include "cmd/events.h"
#include "cmd/internal.h"
#include "cmd/misc/onboard.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/text.h"
#include "vnhttp/client.h"
#include "vnutils/filepath.h"
#include "vnxxxapi/bckapi/bck_applications.h"

namespace vn::cmd {

Error openLogFile(const std::string& value) {
  State& st = state();
  vnutils::ResolvedPath p = vnutils::ResolveEnvVar(value);
  // A reference to an undefined variable would send the log somewhere unexpected: refuse.
  if (!p.ok()) return p.err;
  // An existing log is emptied at each opening. Mode 0600 applies only when the file is created,
  // and O_CLOEXEC keeps the descriptor out of programs this process executes.
  int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!f) {
    // A successful fdopen takes over the descriptor, so it is closed by hand only when open worked
    // and fdopen did not.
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
  // Stored atomically to match the atomic_load in requestAccessToken; plain access to the same
  // shared pointer from another thread would be a data race.
  std::atomic_store(&st.cliPrinter, *p);
  return {};
}

namespace {

// The address typed at the prompt: an empty line gives ""; the end of the input before anything
// was typed fails as every other question does.
Result<std::string> readAddressAnswer() {
  auto a = readAnswerWord(STDIN_FILENO);
  if (!a) return fail(a.error());
  // Input that ends after some text still counts as an answer: "host" without a newline is
  // accepted, while an immediate end of input is an error.
  if (a->ended && a->word.empty()) return fail(kInputEndedText);
  return a->word;
}

const std::vector<std::string> kFactoryEventNames{vnapiv1::EvtError, vnapiv1::EvtSessionExpired};

}  // namespace

// Fills rec in place and saves it only after both answers are read, so a failed question leaves
// the connection file untouched. The caller's rec may by then already hold the new address.
Error requestAccessToken(vnconnect::VNCLIConnection& rec) {
  auto p = std::atomic_load(&state().cliPrinter);
  if (!p) return Error("internal error: the printer is not initialised");
  p->CustomColorPrintF("RESET", "No valid connection parameters saved with the alias \"{}\"\n", rec.Alias);
  const std::string def = defaultFactoryEndpoint();
  p->CustomColorPrintLn(
      "RESET",
      "Please enter the velnora factory URL you want to interact with, then press enter (default: '" + def + "'):");
  p->CustomColorPrint("RESET", "> ");
  // The prompt has no newline, so it is flushed before the read blocks; otherwise the user could
  // face a silent terminal.
  p->ForceFlush();
  auto url = readAddressAnswer();
  if (!url) return url.error();
  // A typed address wins, then the one already in the record, then the default.
  if (!url->empty())
    rec.ServerURL = *url;
  else if (rec.ServerURL.empty())
    rec.ServerURL = def;

  p->CustomColorPrintLn("RESET");
  p->CustomColorPrintF("RESET", "\nPlease visit {} with your favorite browser to create your access token!\n",
                       rec.ServerURL + "/#/pages/my-settings");
  p->CustomColorPrintLn("RESET",
                        "You can create your token in the 'Access Tokens' section. Please, paste your token here and "
                        "press enter:");
  p->CustomColorPrint("RESET", "> ");
  p->ForceFlush();
  auto token = readTokenAnswer(STDIN_FILENO);
  if (!token) return token.error();
  rec.AccessToken = *token;
  return appendOrOverwriteInTokenFile(kFactoryConnFile, rec);
}

Error openConnections(cli::Command& c, bool needFactory, bool needLocal) {
  if (!needFactory && !needLocal) return {};
  State& st = state();
  auto& logger = st.cliLogger;
  // libcurl is loaded and initialised here, on the main thread, before any connection (and so
  // any websocket thread) exists (vnhttp/curl_lib.h); commands that connect nowhere never load it.
  if (Error e = vnhttp::globalInit()) return e;

  // Read even when only the local builder is needed, because its LocalBuilderURL and
  // LocalBuilderRootDir are used further down.
  vnconnect::VNCLIConnection factoryRec;
  if (Error e = getConnectionParams(st.settings.getString("serveralias"), kFactoryConnFile, factoryRec)) return e;

  if (needFactory) {
    // Completion runs while the user is typing a command line, so a question on the terminal would
    // disturb it and wait for an answer. The run fails instead.
    bool completing = c.use.find("__complete") != std::string::npos;
    auto dir = getConfigDir();
    if (!dir) return dir.error();
    if (factoryRec.AccessToken.empty()) {
      if (completing)
        return Error("the interactive way of requesting connection parameters is not available in completion");
      if (Error e = requestAccessToken(factoryRec)) return e;
      // Cookies saved under this alias are removed before VNConnInit is called, so they do not
      // outlive the token they came with.
      if (Error e = vnconnect::VNDelCookieFile(*dir, factoryRec.Alias)) return e;
    }
    logger.debugf("Access token used: {}", maskToken(factoryRec.AccessToken));

    auto api = bckapi::NewVNBCKAPI(&logger, factoryRec.Alias);
    st.factoryAPI.store(api);
    // The requests about one application carry the environment the settings name.
    api->EnvSetting = [] { return state().settings.getString("env"); };
    auto made = vnconnect::VNConnInit(factoryRec, *dir, api, isWSBCKConnectNecessary(c), kFactoryEventNames,
                                      factoryEventHandler());
    // Kept even with an error, so that the shut-down saves its cookie file and closes its websocket.
    if (made.conn) st.factoryConnection.store(made.conn);
    if (made.err) return made.err;
  }

  if (!needLocal) return {};

  vnconnect::VNCLIConnection localRec;
  if (Error e = getConnectionParams(st.settings.getString("localbuilderalias"), kLocalBuilderConnFile, localRec))
    return e;
  // The factory record's address takes precedence over the one in the local record, which is used
  // only when the factory names none.
  if (!factoryRec.LocalBuilderURL.empty()) localRec.ServerURL = factoryRec.LocalBuilderURL;
  if (localRec.ServerURL.empty()) return Error("no local builder configuration found");
  auto port = utils::GetURLPort(localRec.ServerURL);
  if (!port) return port.error();
  if (port->empty()) localRec.ServerURL += ":8080";
  if (!factoryRec.LocalBuilderRootDir.empty()) st.localBuildRoot = factoryRec.LocalBuilderRootDir;

  auto dir = getConfigDir();
  if (!dir) return dir.error();
  auto api = ladapi::NewVNLADAPI(&logger, st.settings.getString(kLocalBuilderAPIKeySetting));
  st.localBuilderAPI.store(api);
  logger.debugf("Connection to localbuilder on: {}", localRec.ServerURL);
  // Unlike the factory connection, the websocket flag is always true here and no event names are
  // passed.
  auto made = vnconnect::VNConnInit(localRec, *dir, api, true, {}, localBuilderEventHandler());
  // Stored before the error is returned, for the same reason as the factory connection above.
  if (made.conn) st.localBuilderConnection.store(made.conn);
  return made.err;
}

}  // namespace vn::cmd
