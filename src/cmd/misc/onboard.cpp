/*
 * Asks for connection settings on the terminal, one question at a time, and saves the answers in
 * the connection files and the configuration file. The set-up has two optional halves, factory
 * then local builder, and the second ends with two directory questions served by one shared
 * function. The factory half gathers all its answers before it touches a file, while the
 * local-builder half saves its record first and then one setting per directory. Errors travel up
 * by early return, so whatever was written before a failure stays written.
 */
#include "cmd/misc/onboard.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "cmd/connections/connections.h"
#include "cmd/display_helpers.h"
#include "cmd/kit.h"
#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "core/ascii.h"
#include "core/home.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/files.h"
#include "utils/text.h"
#include "vnutils/filepath.h"

namespace vn::cmd {

namespace {

// The local builder's record and cookie file are kept under this alias, so the factory part
// refuses it as a name for its own records.
const char* const kReservedAlias = "local_builder";

using Answer = AnswerWord;

// The printer is flushed first so that the prompt shows.
Result<Answer> readAnswer(printer::VNPrinter& p) {
  p.ForceFlush();
  return readAnswerWord(STDIN_FILENO);
}

// The token is typed without echo on a terminal; an empty line or the end of the input leave
// it empty, which the next factory command asks for again.
Result<std::string> readToken(printer::VNPrinter& p) {
  p.ForceFlush();
  auto t = readTokenAnswer(STDIN_FILENO);
  if (t) return t;
  // Both empty cases arrive as errors and are told apart by their text alone. If the reader's
  // wording changed, pressing Enter at the token prompt would end the onboarding instead of
  // leaving the token empty.
  const std::string& why = t.error().message();
  if (why == "unexpected newline" || why == kInputEndedText) return std::string();
  return t;
}

// Prints the text without a line end, then runs the action, so that the mark for its result lands
// on the same line. The action's error is passed on to the caller.
Error step(printer::VNPrinter& p, const std::string& text, const std::function<Error()>& action) {
  p.CustomColorPrint("RESET", text);
  return stepResult(p, action());
}

// What is saved already, before the questions; factory records also show their token's start.
void printSavedConnections(printer::VNPrinter& p, const std::vector<VNCLIConnection>& list, bool withToken) {
  if (list.empty()) {
    p.CustomColorPrintLn("RESET", "Current available connections: [NONE]");
    p.CustomColorPrintLn("RESET");
    return;
  }
  p.CustomColorPrintLn("RESET", "Current available connections:");
  p.CustomColorPrintLn("RESET");
  for (const auto& r : list) {
    p.CustomColorPrintLn("RESET", "Alias:\t", r.Alias);
    p.CustomColorPrintLn("RESET", "Server URL:\t", r.ServerURL);
    // Local-builder records are saved without a token, so their caller leaves this line out.
    if (withToken) p.CustomColorPrintLn("RESET", "Access token:\t", maskToken(r.AccessToken));
    p.CustomColorPrintLn("RESET");
  }
}

// The cursor stays after "> " with no line end, so the prompt relies on the flush that readAnswer
// or readToken does before reading.
void printQuestion(printer::VNPrinter& p, const std::string& text) {
  p.CustomColorPrintLn("RESET", text);
  p.CustomColorPrint("RESET", "> ");
}

}  // namespace

std::string defaultFactoryEndpoint() {
  auto v = state().settings.lookup(kDefaultFactoryURLKey);
  if (v && !v->empty()) return *v;
  return kDefaultFactoryURL;
}

std::unique_ptr<cli::Command> newOnboardCmd() {
  return make({.use = "onboard",
               .shortHelp = "Set up the whole vn-cli configuration interactively",
               .run = vnOnBoard,
               .needs = need::nothing});
}

Error vnOnBoard(Ctx& x) {
  printer::VNPrinter& p = x.out;

  auto factory = vnYesOrNoQuestion("Do you want to configure the velnora factory connection? (Y/n)");
  if (!factory) return factory.error();
  // Only "n" skips this half; any other answer goes ahead, as the capital Y in the question
  // suggests.
  if (*factory != "n") {
    p.CustomColorPrintLn("RESET");
    // A failure in the factory half ends the command, and the local-builder question is not asked.
    if (Error e = vnOnBoardBck()) return e;
  }
  p.CustomColorPrintLn("RESET");
  p.CustomColorPrintLn("RESET");

  auto local = vnYesOrNoQuestion("Do you want to configure the velnora local-builder connection? (Y/n)");
  if (!local) return local.error();
  // Declining counts as success: the empty Error means nothing went wrong.
  if (*local == "n") return {};
  p.CustomColorPrintLn("RESET");
  return vnOnBoardLocal();
}

Error vnOnBoardBck() {
  auto pr = cliPrinter();
  if (!pr) return pr.error();
  printer::VNPrinter& p = **pr;

  p.CustomColorPrintLn("RESET", "-- Factory link configuration requested by user --");
  p.CustomColorPrintLn("RESET");

  // Read before the first question, so a failure to load the saved records costs the user no
  // typing.
  auto list = getAllConnectionsParams(kFactoryConnFile);
  if (!list) return list.error();
  printSavedConnections(p, *list, true);

  VNCLIConnection rec;
  printQuestion(p,
                "Please enter the alias of the connection you want to change/create, then press enter (default: "
                "'default'):");
  auto alias = readAnswer(p);
  if (!alias) return alias.error();
  if (alias->word == kReservedAlias) return Error("this alias can't be used for a backend connection");
  rec.Alias = alias->word.empty() ? "default" : alias->word;
  // The default name goes through the same check as a typed one, and a bad alias stops here before
  // the URL and token are asked for.
  if (Error e = checkAlias(rec.Alias)) return e;

  // Kept in a variable so that the address shown in the prompt is the very one stored when the
  // answer is empty.
  const std::string def = defaultFactoryEndpoint();
  printQuestion(
      p, "Please enter the velnora factory URL you want to interact with, then press enter (default: '" + def + "'):");
  auto url = readAnswer(p);
  if (!url) return url.error();
  rec.ServerURL = url->word.empty() ? def : url->word;

  // Built from the URL just chosen, so the user creates the token on the factory it will be saved
  // for.
  p.CustomColorPrintF("RESET", "\nPlease visit {} with your favorite browser to create your access token!\n",
                      rec.ServerURL + "/#/pages/my-settings");
  printQuestion(p,
                "You can create your token in the 'Access Tokens' section. Please, paste your token here and press "
                "enter:");
  auto token = readToken(p);
  if (!token) return token.error();
  rec.AccessToken = *token;

  auto dir = getConfigDir();
  if (!dir) return dir.error();

  // The cookie file goes first, so cookies kept for an earlier connection of the same alias do not
  // outlive it. If the deletion fails, neither the configuration nor the token file has been
  // changed.
  if (Error e = step(p, "Deleting the eventual cookie file...\t", [&] { return VNDelCookieFile(*dir, rec.Alias); }))
    return e;
  if (Error e = step(p, "Creation/Update of the configuration file...\t",
                     [&] { return initOrUpdateDefCfgFile("serveralias", rec.Alias); }))
    return e;
  // Last of the three steps: when it fails, `serveralias` already holds the new alias, and running
  // the command again with the same answers repeats all the steps.
  return step(p, "Modification of the token file...\t",
              [&] { return appendOrOverwriteInTokenFile(kFactoryConnFile, rec); });
}

Error vnOnBoardLocal() {
  auto pr = cliPrinter();
  if (!pr) return pr.error();
  printer::VNPrinter& p = **pr;

  p.CustomColorPrintLn("RESET", "-- Local builder link configuration requested by user --");
  p.CustomColorPrintLn("RESET");

  auto list = getAllConnectionsParams(kLocalBuilderConnFile);
  if (!list) return list.error();
  printSavedConnections(p, *list, false);

  // Fetched ahead of the question loop, although it is first used after it, so that a failure
  // shows before the user types anything.
  auto dir = getConfigDir();
  if (!dir) return dir.error();

  std::string address;
  for (;;) {
    printQuestion(p,
                  "Please enter the IP of the local builder you want to interact with (ex: 10.231.232.2), then "
                  "press enter:");
    auto a = readAnswer(p);
    if (!a) return a.error();
    if (!a->word.empty()) address = a->word;  // an empty answer keeps the address given before
    long status = 0;
    auto ok = quickConnectionCheck(address, "8080", "version", &status);
    // The check has three outcomes: true leaves the loop, false means it got a status that does
    // not pass, and an error means it could not be completed. `status` is only logged for the
    // second.
    if (ok && *ok) break;
    // The question below says only that the check failed; the log says why.
    if (!ok)
      state().cliLogger.warnf("the connection check of the local builder address '{}' failed: {}", address,
                              ok.error().message());
    else
      state().cliLogger.warnf("the connection check of the local builder address '{}' failed: HTTP status {}", address,
                              status);

    p.CustomColorPrintLn("RESET");
    p.CustomColorPrintF(
        "RESET", "The given IP ({}) does not pass the connection check. Do you want to modify it? (Y/n)\n", address);
    p.CustomColorPrint("RESET", "> ");
    auto again = readAnswer(p);
    if (!again) return again.error();
    // "n" and "N" both keep the address that failed the check and leave the loop. Any other
    // answer, an empty line included, asks for the address again.
    std::string low = toLowerAscii(again->word);
    if (low == "n") break;
    // Without any more input the question would come back for ever.
    if (again->ended && again->word.empty()) return Error(kInputEndedText);
  }

  // No step text precedes this deletion, so success prints nothing and only a failure gets a mark.
  if (Error e = VNDelCookieFile(*dir, kReservedAlias)) {
    p.CustomColorPrint("RED", "[KO]\n");
    return e;
  }
  // Only the alias and the address are set; the token keeps its default value.
  VNCLIConnection rec;
  rec.Alias = kReservedAlias;
  rec.ServerURL = address;
  if (Error e = step(p, "Modification of the local builder file...\t",
                     [&] { return appendOrOverwriteInTokenFile(kLocalBuilderConnFile, rec); }))
    return e;

  // The connection record is already saved here, so an error from this point on loses only the
  // directory settings.
  auto home = homeDir();
  if (!home) return home.error();
  if (Error e = vnOnBoardLocalMountedDir(*home + "/my_vn_builder_dir/gitsources", "sourcesdir")) return e;
  return vnOnBoardLocalMountedDir(*home + "/my_vn_builder_dir/gitpkgs", "pkgsdir");
}

Error vnOnBoardLocalMountedDir(const std::string& defaultDir, const std::string& key) {
  auto pr = cliPrinter();
  if (!pr) return pr.error();
  printer::VNPrinter& p = **pr;
  // The last path component, used only in the wording of the questions: a default ending in
  // "/my_vn_builder_dir/gitsources" is called 'gitsources'. The path is cleaned first because
  // filename() is empty for a path that ends in a slash.
  const std::string base = std::filesystem::path(utils::cleanPath(defaultDir)).filename().string();

  if (vnutils::Exists(defaultDir)) {
    p.CustomColorPrintLn("RESET");
    auto use = vnYesOrNoQuestion(
        fmt::format("The default mounted directory ({}) exists on the host, should it be used as '{}' directory? "
                    "(Y/n)\n",
                    defaultDir, base));
    if (!use) return use.error();
    // An accepted default is saved at once, since it exists and needs no creation. A refusal falls
    // through to the typed question, where an empty answer still picks the default.
    if (*use != "n") return initOrUpdateDefCfgFile(key, defaultDir);
  }

  p.CustomColorPrintLn("RESET");
  p.CustomColorPrintF("RESET", "Please enter the location of the directory to use as '{}' directory (default: '{}')\n",
                      base, defaultDir);
  p.CustomColorPrint("RESET", "> ");
  auto typed = readAnswer(p);
  if (!typed) return typed.error();
  const std::string dir = typed->word.empty() ? defaultDir : typed->word;

  if (!vnutils::Exists(dir)) {
    p.CustomColorPrintLn("RESET");
    auto create = vnYesOrNoQuestion(
        fmt::format("The specified directory ({}) does not exists, do you want to create it? (Y/n)", dir));
    if (!create) return create.error();
    // "n" skips only the creation, and the path is still saved below. A creation that fails
    // returns before the setting is written.
    if (*create != "n") {
      if (Error e = utils::CreateDirIfNotExists(dir, false)) return e;
    }
  }
  return initOrUpdateDefCfgFile(key, dir);
}

}  // namespace vn::cmd
