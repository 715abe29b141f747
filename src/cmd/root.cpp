/*
 * Builds the command tree, runs it once and ends the process with a status. Execute turns argv
 * into words, RootCmd assembles the root command with its global flags and groups, and executeRoot
 * strips help words from some command lines before running the tree. mainPersistentPreRunE then
 * prepares logging, signals, the printer and the connections before the chosen command runs. The
 * steps communicate through state(): flags are bound to its settings, and keptArgs tells the
 * pre-run that a help word was removed and usage must be shown instead of running the command.
 */
#include "cmd/root.h"

#include <algorithm>
#include <cstdlib>

#include "cmd/buildinfo.h"
#include "cmd/connections/connections.h"
#include "cmd/internal.h"
#include "cmd/misc/onboard.h"
#include "cmd/state.h"
#include "core/ascii.h"
#include "core/gofmt.h"
#include "printer/printer.h"
#include "signals/signals.h"

extern char** environ;

namespace vn::cmd {

namespace {

// ANSI colour sequences; the leading zeros do not change the parameters, so 0031 is 31 (red
// foreground) and 0000 is 0 (reset).
const char* const kRed = "\x1b[0031m";
const char* const kReset = "\x1b[0000m";

std::string banner() {
  std::string r = kRed, z = kReset;
  std::string s;
  s += r + R"(
 __   __  _   _            ____   _      ___
 \ \ / / | \ | |          / ___| | |    |_ _|
  \ V /  |  \| |  _____  | |     | |     | |
   \ /   | |\  | |_____| | |___  | |___  | |
    V    |_| \_|          \____| |_____| |___|
)" + z;
  s += "\n          * " + r + "velnora" + z + " Command Line Interface *\n";
  s += r + R"(
                 __
            ___ / _)
     .-^^^-/ /
  __/       /
 <__.|_|-|_|
)" + z;
  s += R"(
vn-cli is a command line tool to interact with the velnora platform.
It talks to the velnora factory, which builds packages and system images for boards,
and to the local-builder, which builds packages on directory trees shared with your host.

)" + r +
       "FIRST RUN" + z + R"(
  Run 'vn-cli onboard' to configure vn-cli interactively.
  Documentation: https://docs.velnora.io/vn-cli
  An access token is needed to talk to a velnora factory; when none is set,
  it is requested interactively at first use.

)" + r +
       "VELNORA FACTORY CONNECTIONS" + z + R"(
  Manage your factory connections with the 'vn-cli connections' sub-commands:
  add one with 'vn-cli connections add', select it with 'vn-cli connections use'.

)" + r +
       "FULL LIST OF VN-CLI COMMANDS" + z + R"(
  Run 'vn-cli misc cmd-tree'.

)" + r +
       "COMMAND RESEARCH" + z + R"(
  'vn-cli misc cmd-search <pattern>' searches the command names, their short and
  long descriptions; add '-r' to use the pattern as a regular expression.)";
  return s;
}

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
// The size test comes first because the subtraction is unsigned and would wrap around when s is
// shorter than p.
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Without a blank, find gives npos and substr returns the whole text, so "update <id>" and
// "update" both yield "update".
std::string firstWord(const std::string& use) { return use.substr(0, use.find(' ')); }

}  // namespace

// Makes --package-active-branch and --branch the same flag; other names pass through unchanged.
std::string flagAliasNormalizeFunc(const cli::FlagSet&, const std::string& name) {
  if (name == "package-active-branch") return "branch";
  return name;
}

// Returns the arguments without their help words, or an empty vector when the caller must keep the
// original ones. For example "projects update --help" becomes "projects update", and the full line
// is stored in keptArgs, which later makes mainPersistentPreRunE replace the update with its usage
// text.
std::vector<std::string> reworksArgsIfNeeded(cli::Command& root, const std::vector<std::string>& args) {
  auto found = root.find(args);
  if (!found) return {};
  cli::Command* c = found->first;
  std::string path = c->commandPath();
  // The leading blank in each suffix makes it match on a word boundary of the command path.
  bool target = firstWord(c->use) == "update" || endsWith(path, " local package service") ||
                endsWith(path, " local package metadata") || endsWith(path, " local package build");
  if (!target) return {};
  std::vector<std::string> copy = args;
  // Only the first exact occurrence of each word is dropped, so a line with both --help and -h
  // loses both.
  for (const char* word : {"--help", "-h", "help"}) {
    auto it = std::find(copy.begin(), copy.end(), word);
    if (it != copy.end()) copy.erase(it);
  }
  // Equal sizes mean that no help word was found, and keptArgs must then stay untouched.
  if (copy.size() == args.size()) return {};
  state().keptArgs = args;
  return copy;
}

// Factory access is the default: a command opts out with the annotation "FALSE". A completion
// follows the opposite rule: it connects only if the command being completed, looked up from args,
// marks its arguments or its flags as needing the factory.
bool isBCKConnectNecessary(cli::Command& c, const std::vector<std::string>& args) {
  if (startsWith(c.use, "help") || startsWith(c.use, "completion")) return false;
  if (startsWith(c.use, "__complete")) {
    auto found = c.root().find(args);
    if (!found) {
      state().cliLogger.errorf("the following error appeared while retrieving the child command: {}",
                               found.error().message());
      // An unknown command line has nothing to complete from the factory, so the failure is logged
      // and no connection is requested.
      return false;
    }
    auto& an = found->first->annotations;
    auto is = [&](const char* k) {
      auto it = an.find(k);
      return it != an.end() && it->second == "TRUE";
    };
    return is(kAnnotArgNeedBck) || is(kAnnotFlagNeedBck);
  }
  auto it = c.annotations.find(kAnnotBckConnect);
  return !(it != c.annotations.end() && it->second == "FALSE");
}

// Unlike the factory connection, the websocket is opt-in, and --nonblocking overrides the
// annotation.
bool isWSBCKConnectNecessary(cli::Command& c) {
  auto it = c.annotations.find(kAnnotBckWsConnect);
  return it != c.annotations.end() && it->second == "TRUE" && !state().settings.getBool("nonblocking");
}

// Detects a help flag swallowed as the value of a text flag: in "--name --help" the parser stores
// "--help" as the name. Only text flags that were set are examined, both the command's own and the
// inherited ones.
bool isThereHelpInFlagValue(cli::Command& c) {
  auto check = [](cli::FlagSet& fs) {
    for (cli::Flag* f : fs.sorted()) {
      if (f->changed && f->type == cli::FlagType::String && (f->str == "--help" || f->str == "-h")) return true;
    }
    return false;
  };
  return check(c.localFlags()) || check(c.inheritedFlags());
}

namespace {

// Usage renderings of the update sentinel as a default, first for a text flag, then for a list
// flag; updateUsageHandler removes both so that users never see it.
const char* const kKeep1 = " (default \"__KEEP_CURRENT_VALUE__\")";
const char* const kKeep2 = " (default [__KEEP_CURRENT_VALUE__])";

// The pattern must not be empty, since an empty match erases nothing and the loop would never end.
// After an erase the search resumes at the same position, where the following text has moved.
void removeAll(std::string& s, const std::string& what) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

Error helpHandler(cli::Command& c, const std::vector<std::string>&) { return c.help(); }

Error updateUsageHandler(cli::Command& c, const std::vector<std::string>&) {
  std::string usage = c.usageString();
  removeAll(usage, kKeep1);
  removeAll(usage, kKeep2);
  if (auto& p = state().cliPrinter) p->CustomColorPrint("RESET", usage);
  state().keptArgs.clear();
  return {};
}

// Stands in for a command's own pre-run when only help is shown, so that its preparation steps do
// not run.
Error noopPreRun(cli::Command&, const std::vector<std::string>&) { return {}; }

// Registered for SIGTERM, SIGINT and SIGWINCH, but does nothing beyond logging for signals other
// than SIGINT.
void onInterrupt(int sig) {
  state().cliLogger.debugf("Send signal {} (from main)", signals::signalName(sig));
  if (sig != SIGINT) return;
  endProperlyCLI(true, 4);
  // Only reached under --noerror: the run is over all the same, and ends with status 0.
  endProperlyCLI(true, 0);
  // _Exit runs no exit handlers and is not required to flush stdio, hence the explicit flush of
  // all output streams.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// Runs before the command's own handlers. The order matters: the log level and log file are set
// before the first message, signals are handled before connecting, and the help cases cancel the
// connections before openConnections is reached.
Error mainPersistentPreRunE(cli::Command& c, const std::vector<std::string>& args) {
  State& st = state();
  auto& cfg = st.settings;
  auto& logger = st.cliLogger;

  // A missing configuration file is tolerated, recognised by both phrases in the lowercased
  // message; any other read error stops the command.
  if (st.configReadError) {
    std::string low = toLowerAscii(st.configReadError.message());
    if (low.find("config file") == std::string::npos || low.find("not found") == std::string::npos)
      return Error::make("[Configuration file] {}", st.configReadError.message());
  }

  std::string levelText = cfg.getString("loglevel");
  auto level = log::parseLevel(levelText);
  if (!level) return Error::make("invalid log level : \"{}\"\n", levelText);
  logger.setLevel(*level);

  std::string logfile = cfg.getString("logfilename");
  if (logfile != "stderr") {
    if (Error e = openLogFile(logfile)) return e;
  }

  logger.infof("vn-cli version: {}", AppVersion);
  if (logger.enabled(log::Level::Debug)) {
    // Only variable names are logged: "PATH=/usr/bin" gives "PATH", which keeps the values out of
    // the log.
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      names.push_back(kv.substr(0, kv.find('=')));
    }
    logger.debugf("\nEnvironment: {}\n", goList(names));
  }

  st.headerPrinted = false;

  bool needFactory = isBCKConnectNecessary(c, args);
  // Local-builder access is opt-in; the count test guards at(), which throws on an absent key.
  bool needLocal = c.annotations.count(kAnnotLadConnect) && c.annotations.at(kAnnotLadConnect) == "TRUE";

  // A completion that asks nothing of a back end is over in a few milliseconds and leaves
  // nothing to clean up: it starts no signal-monitor thread, and a signal simply ends it.
  bool quickCompletion = startsWith(c.use, "__complete") && !needFactory && !needLocal;
  if (!quickCompletion) {
    signals::MonitorSignals(logger);
    for (int sig : {SIGTERM, SIGINT, SIGWINCH}) {
      if (Error e = signals::OnSignal(sig, onInterrupt))
        return Error::make("error while initializing the signals callbacks: {}", e.message());
    }
  }

  if (Error e = initPrinter(c)) return e;

  // The handlers are swapped on the command itself, so help is printed in place of the real action
  // and without any connection.
  if (isThereHelpInFlagValue(c)) {
    c.runE = helpHandler;
    c.preRunE = noopPreRun;
    needFactory = needLocal = false;
  }
  // A non-empty keptArgs means that reworksArgsIfNeeded removed a help word from this command
  // line.
  if (c.use.size() > 5 && startsWith(c.use, "update") && !st.keptArgs.empty()) {
    c.runE = updateUsageHandler;
    c.preRunE = noopPreRun;
    needFactory = needLocal = false;
  }

  return openConnections(c, needFactory, needLocal);
}

// With args, only the groups attachGroupsFor selects for that command line are attached; a null
// pointer attaches them through attachGroups instead. The caller owns the tree.
std::unique_ptr<cli::Command> RootCmd(const std::vector<std::string>* args) {
  auto root = std::make_unique<cli::Command>(AppName, "Command line tool for velnora platform");
  root->long_ = banner();
  root->example =
      "  # Get server version\n"
      "  vn-cli misc version\n"
      "\n"
      "  # Get help for 'projects' sub-command\n"
      "  vn-cli projects --help";
  root->version = std::string(AppVersion) + " (" + AppSubVersion + ")";
  root->silenceUsage = true;
  root->persistentPreRunE = mainPersistentPreRunE;

  initRootCmd(*root);

  if (args) {
    attachGroupsFor(*root, *args);
  } else {
    attachGroups(*root);
  }

  root->setGlobalNormalizationFunc(flagAliasNormalizeFunc);
  return root;
}

// Appends to long_, so the banner must already be set. Binding the global flags to the settings
// lets other code read them by name, as the pre-run does with "loglevel".
void initRootCmd(cli::Command& root) {
  root.long_ += fmt::format("\n\nCopyright (c) 2020-{} velnora SAS\n\nAuthors:\n  Maela Kervran\n  Tanguy Le Bihan\n",
                            AppBuildDateYear);
  root.addCommand(newOnboardCmd());

  auto& pf = root.persistentFlags();
  auto& cfg = state().settings;
  // The callback keeps a pointer to the flag rather than its text, which is still the default at
  // this point; the flag must therefore outlive the callback.
  const cli::Flag* configFlag =
      &pf.String("config", "C", "",
                 "Config file containing the user options (default are $HOME/.velnora/vn-cli/vn-cli-config.json or "
                 "/etc/velnora/vn-cli/vn-cli-config.json)");
  // --config names the file itself, so it is read straight from the flag, not through the settings.
  cli::Command::onInitialize([configFlag] {
    state().explicitConfigFile = configFlag->str;
    initConfig();
  });
  struct TextFlag {
    const char *name, *shorthand, *def, *usage;
  };
  // Each name serves both as the flag and as the settings key; an empty shorthand means there is
  // no short form.
  for (const TextFlag& t : std::initializer_list<TextFlag>{
           {"loglevel", "L", "warn", "Logging level (supported levels: panic, fatal, error, warn, info, debug)"},
           {"logfilename", "", "stderr", "Filename where logs will be redirected"},
           {"serveralias", "A", "default",
            "Alias for the connection parameters to use to connect on the velnora server"},
           {"localbuilderalias", "", "local_builder",
            "Alias for the connection parameters to use to connect on the local-builder"},
       })
    cfg.bindFlag(t.name, &pf.String(t.name, t.shorthand, t.def, t.usage));
  struct BoolFlag {
    const char *name, *shorthand, *usage;
  };
  for (const BoolFlag& b : std::initializer_list<BoolFlag>{
           {"timestamp", "T", "Prefix output with timestamp [NOT IMPLEMENTED YET]"},
           {"nonblocking", "", "When set, vn-cli never waits for events on the websocket (builds, tests, etc.)"},
           {"rawoutput", "",
            "When set, vn-cli output only machine readable text (json) that corresponds to the velnora backend "
            "answers"},
           {"noerror", "",
            "When set, vn-cli always exit with the '0' status even if an error happened, this can be useful in "
            "scripts"},
           {"nopager", "F",
            "When set, vn-cli never display objects list page by page but print all the objects in the terminal"},
           {"noheader", "", "When set, vn-cli does not print list headers (useful for scripting)"},
       })
    cfg.bindFlag(b.name, &pf.Bool(b.name, b.shorthand, false, b.usage));
  cfg.bindFlag("env",
               &pf.String("env", "E", "",
                          "Set the target environment (if the command is not compatible, this option is ignored)"));
  cfg.bindFlag("notrunc", &pf.Bool("notrunc", "", false, "Don't truncate output"));

  completeFlag(root, "serveralias", getVNFactoryAliases);
  completeFlag(root, "localbuilderalias", getLocalBuilderAliases);
}

// Being noexcept, an escaping exception would terminate the process, so the panic guard is armed
// before anything else. With argc at 0 both iterators equal argv and the argument list is empty.
void Execute(int argc, char** argv) noexcept {
  armPanicGuard();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  executeRoot(RootCmd(&args), args);
}

void executeRoot(std::unique_ptr<cli::Command> tree, const std::vector<std::string>& args) noexcept {
  static std::unique_ptr<cli::Command> root;  // lives until the process ends
  root = std::move(tree);
  // The lookup needs the assembled tree, and the result must be known before setArgs; an empty
  // result selects the original arguments.
  std::vector<std::string> reworked = reworksArgsIfNeeded(*root, args);
  root->setArgs(reworked.empty() ? args : reworked);
  // Under --noerror this call returns, and the next line then ends the run with status 0.
  if (Error e = root->execute()) endProperlyCLI(true, 1);
  endProperlyCLI(true, 0);
}

}  // namespace vn::cmd
