// The packaging tool run in the agent on one package: build, shell, service and metadata, with
// the words the program does not know passed on to the tool.
#include "cmd/local/package_build.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/relay.h"
#include "cmd/local/resolve.h"
#include "cmd/local/workspace.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"

namespace vn::cmd {

namespace {

constexpr const char* kOpenBanner = "\nLOCAL-BUILDER LOGS >>>\n";
constexpr const char* kCloseBanner = "<<< LOCAL-BUILDER LOGS\n\n";

// A lone "-" counts as an ordinary word. "--" does pass this test, so a caller that gives it a
// meaning of its own has to check for it first.
bool isFlagWord(const std::string& s) { return s.size() >= 2 && s[0] == '-'; }

// Whether the flag word s, as c's parser reads it, takes the next word as its value.
bool takesNextWord(cli::Command& c, const std::string& s) {
  if (s.rfind("--", 0) == 0) {
    if (s.find('=') != std::string::npos) return false;
    cli::Flag* f = c.flag(s.substr(2));
    // A non-empty noOptDefVal marks a flag that may stand without a value, so it leaves the next
    // word alone. A flag the command does not know is taken to have no value either.
    return f && f->noOptDefVal.empty();
  }
  std::string sh = s.substr(1);
  // In a group, the first flag that needs a value takes what is left of the word, or the next word
  // when nothing is left. With -p needing a value, "-p" returns true, while "-pfoo" returns false
  // because "foo" is the value.
  for (size_t k = 0; k < sh.size(); ++k) {
    if (k + 1 < sh.size() && sh[k + 1] == '=') return false;
    cli::Flag* f = c.flags().shorthandLookup(sh[k]);
    if (!f || !f->noOptDefVal.empty()) continue;
    return k + 1 == sh.size();
  }
  return false;
}

std::string joinWords(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

struct PackageTarget {
  std::string gitpkgDir;  // on the host
  std::string agentDir;   // the same directory as the agent sees it
  std::string repoFile;   // in the agent
  vnapiv1::VNApplicationFull app;
};

Result<PackageTarget> resolvePackage(Ctx& x) {
  auto ctx = getLocalContext(x, x.args, true, true, false);
  if (!ctx) return fail(ctx.error());
  PackageTarget t;
  t.gitpkgDir = ctx->packages;
  // Moved first, so the lines below must read the application from t and no longer from ctx.
  t.app = std::move(ctx->app);
  // The agent sees the package under its own root, so this path is built from the slugs and not
  // derived from the host path.
  t.agentDir = getLclBldGitpkgsDir() + "/" + t.app.Parent.Slug + "/" + t.app.PackageName;
  t.repoFile = t.agentDir + "/" + kWorkspaceDir + "/" + t.app.Parent.Slug + ".json";
  return t;
}

std::string lastElement(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The words after the command's own, for service and metadata: help forwarding first.
Error runSubCommand(Ctx& x, const std::string& word, const char* requested, std::string_view path) {
  // Comes before the package is resolved, so that help can be shown without a valid application on
  // the command line.
  auto help = handleZorvikSubCmdHelp(x, state().keptArgs, word);
  if (help.handled) return help.err;
  x.out.CustomColorPrint("RESET", requested);
  auto words = getZorvikArgs(x.cmd);
  if (!words) return words.error();
  state().cliLogger.debugf("[LOCAL] Zorvik args: {}\n", joinWords(*words));
  auto t = resolvePackage(x);
  if (!t) return t.error();
  return relayZorvikRun(x, path, t->agentDir, {"-v"}, *words);
}

}  // namespace

// Works in two passes: the first removes the words that name the commands, the second the
// application argument and the flags that c knows. What is left goes to the tool in its typed
// order. For "local package build myapp -p prj --nocheck" the result is just "--nocheck". The
// words must not start with the program's name, since the chain leaves out the root command.
std::vector<std::string> zorvikArgsOf(cli::Command& c, const std::vector<std::string>& words) {
  auto& log = state().cliLogger;
  // The words naming the commands, found as the library finds them: at each level, the first
  // word that is neither a flag nor the value of one.
  std::vector<cli::Command*> chain;
  for (cli::Command* p = &c; p->parent(); p = p->parent()) chain.push_back(p);
  std::reverse(chain.begin(), chain.end());
  // Holds positions in words, not copies, so erasing a command's name leaves words itself
  // untouched.
  std::vector<size_t> rest(words.size());
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = i;
  cli::Command* cur = &c.root();
  std::vector<std::string> removed;
  for (cli::Command* next : chain) {
    // Each level searches from the start again, because flags may stand before or between the
    // command names and are stepped over without being removed.
    for (size_t k = 0; k < rest.size(); ++k) {
      const std::string& s = words[rest[k]];
      if (s == "--") break;
      if (!s.empty() && s[0] == '-') {
        // Steps over the flag's value as well, so that a value which happens to equal a command
        // name is not taken for the command. cur is the level already reached, whose flags are the
        // ones that can be known at this point.
        if (takesNextWord(*cur, s)) ++k;
        continue;
      }
      if (s.empty()) continue;
      if (s == next->name() || next->hasAlias(s)) {
        removed.push_back(s);
        rest.erase(rest.begin() + static_cast<long>(k));
      }
      // Only the first plain word of a level is looked at. In "build build" the second word stays
      // and is later taken as the application.
      break;
    }
    cur = next;
  }

  // Then the flags of the command as its parser reads them; unknown flags, with the value the
  // parser lets them take, are the tool's.
  std::vector<std::string> out;
  bool appSeen = false;
  // f is null for a group of shorthands, whose flags have been logged one by one already.
  auto drop = [&](const cli::Flag* f, const std::string& w) {
    if (f) log.debugf("[LOCAL] Filtering out {} flag\n", f->name);
    removed.push_back(w);
  };
  for (size_t k = 0; k < rest.size();) {
    const std::string& s = words[rest[k++]];
    // Keeps an unknown flag and the word after it together: in "--foo bar", "bar" goes to the tool
    // and does not count as the application argument. A word that starts with "-" is left for the
    // next turn.
    auto takeUnknownValue = [&] {
      if (k < rest.size() && !(!words[rest[k]].empty() && words[rest[k]][0] == '-')) out.push_back(words[rest[k++]]);
    };
    // Everything from "--" on is passed on unread, the "--" included, even words that look like
    // flags of this program.
    if (s == "--") {
      out.push_back(s);
      while (k < rest.size()) out.push_back(words[rest[k++]]);
      break;
    }
    if (!isFlagWord(s)) {
      if (!appSeen) {
        appSeen = true;  // the application argument
        removed.push_back(s);
      } else {
        out.push_back(s);
      }
      continue;
    }
    if (s[1] == '-') {
      std::string name = s.substr(2);
      size_t eq = name.find('=');
      bool hasValue = eq != std::string::npos;
      if (hasValue) name.resize(eq);
      cli::Flag* f = name.empty() ? nullptr : c.flag(name);
      // An unknown flag is passed on as typed, with its "=value" if it has one.
      if (!f) {
        out.push_back(s);
        if (!hasValue) takeUnknownValue();
        continue;
      }
      drop(f, s);
      // The value of a known flag has to go with it, or it would be read as the application
      // argument. It is taken even when it starts with "-", since the flag requires one.
      if (!hasValue && f->noOptDefVal.empty() && k < rest.size()) removed.push_back(words[rest[k++]]);
      continue;
    }
    // A group of shorthands: the known ones are the program's, the others stay with the tool.
    std::string sh = s.substr(1), unknown;
    bool endedOnUnknown = false;
    // Takes the group apart from the left. For "-oz", with "o" a known switch and "z" unknown, "o"
    // is dropped, "z" is kept and the tool gets "-z".
    while (!sh.empty()) {
      cli::Flag* f = c.flags().shorthandLookup(sh[0]);
      if (!f) {
        // An unknown flag with "=value" keeps the rest of the group as it stands. endedOnUnknown
        // stays false, so no further word is taken as its value.
        if (sh.size() > 2 && sh[1] == '=') {
          unknown += sh;
          break;
        }
        unknown += sh[0];
        sh.erase(0, 1);
        endedOnUnknown = sh.empty();
        continue;
      }
      log.debugf("[LOCAL] Filtering out {} flag\n", f->name);
      if (sh.size() > 2 && sh[1] == '=') break;
      if (!f->noOptDefVal.empty()) {
        sh.erase(0, 1);
        continue;
      }
      // A flag that needs a value ends the group. As the last letter it takes the next word,
      // otherwise the letters after it are the value and are dropped with it.
      if (sh.size() == 1 && k < rest.size()) removed.push_back(words[rest[k++]]);
      break;
    }
    if (unknown.empty()) {
      drop(nullptr, s);
      continue;
    }
    out.push_back("-" + unknown);
    // Only a group whose last letter is unknown can own the next word.
    if (endedOnUnknown) takeUnknownValue();
  }
  log.debugf("[LOCAL] Items to delete from the original args: {}\n", joinWords(removed));
  return out;
}

// Reads the command line of the process, not the parsed arguments. c must be the command typed
// there, because its chain of parents is compared with those words.
Result<std::vector<std::string>> getZorvikArgs(cli::Command& c) { return zorvikArgsOf(c, cli::processArguments()); }

Error relayZorvikRun(Ctx& x, std::string_view path, const std::string& workingDir, std::vector<std::string> zorvikFlags,
                     std::vector<std::string> subcmdFlags) {
  x.out.CustomColorPrint("PURPLE", kOpenBanner);
  // Pushes the banner out before the agent starts to send output, so that it stays above the
  // tool's lines.
  x.out.ForceFlush();
  auto size = printer::getTerminalSize(STDOUT_FILENO);
  // Returns before anything is started in the agent, so there is no process to wait for or stop.
  if (!size) return size.error();
  ladapi::VNLADZorvikCmdStruct cmd;
  cmd.WinSizeRows = size->height;
  cmd.WinSizeCol = size->width;
  cmd.WorkingDir = workingDir;
  // Without flags the field keeps its default, whereas SubcmdFlags is assigned even when it is
  // empty.
  if (!zorvikFlags.empty()) cmd.ZorvikFlags = std::move(zorvikFlags);
  cmd.SubcmdFlags = std::move(subcmdFlags);
  auto ticket = startZorvikInAgent(path, cmd);
  if (!ticket) return ticket.error();
  // The error is held back so that the closing banner is printed after a failed run too.
  Error relayed = listenStdoutErrAndIn(*ticket);
  x.out.CustomColorPrint("PURPLE", kCloseBanner);
  return relayed;
}

HelpForwarding handleZorvikSubCmdHelp(Ctx& x, const std::vector<std::string>& keptArgs, const std::string& word) {
  if (keptArgs.empty()) return {};
  // Copied before the clear below, because the callers pass state().keptArgs itself and keptArgs
  // would be emptied along with it.
  std::vector<std::string> typed = keptArgs;
  // The kept words are used up here, so a later call in the same process does not answer the same
  // help request again.
  state().keptArgs.clear();
  for (auto& w : typed)
    if (w == "help") w = "--help";
  std::vector<std::string> forwarded;
  auto at = std::find(typed.begin(), typed.end(), word);
  if (at != typed.end()) {
    forwarded.assign(at + 1, typed.end());
    // With three or more words the first one is dropped: "service app name --help" forwards "name
    // --help". One or two words are forwarded unchanged.
    if (forwarded.size() > 2) forwarded.erase(forwarded.begin());
  } else {
    forwarded = {"--help"};  // the word is always typed; ask the tool for its help all the same
  }
  // The program's own usage comes first and the tool's help follows it through the relay.
  x.out.CustomColorPrint("RESET", x.cmd.usageString());
  std::string_view path = word == "service"    ? ladapi::kZorvikServicePath
                          : word == "metadata" ? ladapi::kZorvikMetadataPath
                                               : ladapi::kZorvikVNBuildPath;
  // Runs in /tmp/ because no package has been resolved. handled is true even when the relay fails,
  // so the caller returns that error instead of going on with the command.
  return {true, relayZorvikRun(x, path, "/tmp/", {}, std::move(forwarded))};
}

Error startBuild(Ctx& x) {
  auto help = handleZorvikSubCmdHelp(x, state().keptArgs, "build");
  if (help.handled) return help.err;
  x.out.CustomColorPrint("RESET", "\n-- Build requested by user --\n\n");
  auto words = getZorvikArgs(x.cmd);
  if (!words) return words.error();
  state().cliLogger.debugf("[LOCAL] Zorvik args: {}\n", joinWords(*words));
  auto t = resolvePackage(x);
  if (!t) return t.error();
  auto target = getLocalBuildContext(x, t->app);
  if (!target) return target.error();

  // A link named like the results is removed itself; what it points to is never touched.
  const std::string results = t->gitpkgDir + "/results_" + lastElement(t->gitpkgDir);
  std::error_code ec;
  // Clears the results of an earlier build before the new one starts. A missing directory is no
  // error for remove_all, so a first build passes, and the error_code form reports failures
  // without throwing.
  std::filesystem::remove_all(results, ec);
  if (ec) return Error::make("unlinkat {}: {}", results, ec.message());

  auto offline = x.flag("offline");
  if (!offline) return offline.error();

  std::vector<std::string> sub = *words;
  // A repository file given by the user takes the place of the package's own. The flag is unknown
  // to this command, so it is still among the passed words.
  bool repofile = std::any_of(sub.begin(), sub.end(), [](const std::string& w) {
    return w == "--repofile" || w == "-r" || w.rfind("--repofile=", 0) == 0;
  });
  if (!repofile) sub.insert(sub.end(), {"--repofile", t->repoFile});
  // The build command defines these flags itself, so zorvikArgsOf has taken the typed ones out.
  // They are added back here with the values of the build context, and --offline likewise.
  sub.insert(sub.end(), {"--arch", target->arch, "--distro", target->distro});
  if (*offline) sub.push_back("--offline");
  std::vector<std::string> zflags{"-v"};
  // An empty path means there is no secrets file to pass, and the flag is left out.
  std::string secrets = checkSecretFilePath(t->gitpkgDir);
  if (!secrets.empty()) zflags.insert(zflags.end(), {"--secret", secrets});

  Error relayed = relayZorvikRun(x, ladapi::kZorvikVNBuildPath, t->agentDir, std::move(zflags), std::move(sub));
  // Printed after a failed build as well, since that is when the logs are needed.
  x.out.CustomColorPrintF("CYAN", "Results and/or logs in: {}/results_{}/\n", t->gitpkgDir, t->app.PackageName);
  x.out.CustomColorPrint("RESET", "\n");
  if (relayed)
    x.out.CustomColorPrint("RED", "Oops... A wild error appeared while building your application!\n");
  else
    x.out.CustomColorPrint("GREEN", "Congratulations! Your build seems to be successful!\n");
  return relayed;
}

Error startShell(Ctx& x) {
  x.out.CustomColorPrint("RESET", "\n-- Shell requested by user --\n\n");
  auto t = resolvePackage(x);
  if (!t) return t.error();
  auto target = getLocalBuildContext(x, t->app);
  if (!target) return target.error();
  auto offline = x.flag("offline");
  if (!offline) return offline.error();
  // A shell uses the same agent path as a build and differs by --shell. The words typed by the
  // user are not added, which fits the command being declared without pass-through.
  std::vector<std::string> sub{"--repofile", t->repoFile,    "--arch", target->arch,
                               "--distro",   target->distro, "--shell"};
  if (*offline) sub.push_back("--offline");
  return relayZorvikRun(x, ladapi::kZorvikVNBuildPath, t->agentDir, {"-v"}, std::move(sub));
}

Error packageService(Ctx& x) {
  return runSubCommand(x, "service", "\n-- Service change requested by user --\n\n", ladapi::kZorvikServicePath);
}

Error packageMetadata(Ctx& x) {
  return runSubCommand(x, "metadata", "\n-- Metadata change requested by user --\n\n", ladapi::kZorvikMetadataPath);
}

void initPackageBuildCmds(cli::Command& pkg) {
  const Needs agentOnly = need::nothing | need::localBuilder;
  // Declares what the four commands have in common. It returns a pointer, which the build and
  // shell rows dereference to add their extra flags.
  auto row = [&](const char* use, const char* shortHelp, const char* longHelp, Handler run, bool passThrough) {
    auto& c = add(pkg, {.use = use,
                        .shortHelp = shortHelp,
                        .longHelp = longHelp,
                        .run = std::move(run),
                        .needs = agentOnly,
                        .preRun = initEventsVNLAD,
                        .completeArgs = getListAppsFromBldCfgAsTab});
    // Lets words meant for the tool get past the parser. They are collected afterwards from the
    // command line by zorvikArgsOf, so a command with this set must fetch them there or they are
    // lost.
    c.ignoreUnknownFlags = passThrough;
    c.flags().String("project", "p", "", "[Optional] Specify the application's parent project slug");
    completeFlag(c, "project", getListPrjsFromBldCfgAsTab);
    return &c;
  };
  // Applied to build and shell, whose handlers read the build context and the offline flag. The
  // service and metadata handlers use neither.
  auto target = [](cli::Command& c) {
    c.flags().String("arch", "a", "aarch64", "[Optional] Target architecture");
    completeFlag(c, "arch", getListArchFromBldCfgAsTab);
    c.flags().String("distro", "d", "", "[Optional] Target distribution");
    completeFlag(c, "distro", getListDistroFromBldCfgAsTab);
    c.flags().Bool("offline", "o", false, "[Optional] If set, vn-cli run the build fully offline");
  };
  target(*row("build <app-ID>", "Build locally an application", "Build locally the application <app-ID>", startBuild,
              true));
  row("service <app-ID> <service-name>", "Set application service value", "", packageService, true);
  row("metadata <app-ID>", "Set application metadata value", "", packageMetadata, true);
  target(*row("shell <app-ID>", "Allow to get a shell inside the mock used to build",
              "Allow to get a shell inside the mock used to build the app '<app-ID>'", startShell, false));
}

}  // namespace vn::cmd
