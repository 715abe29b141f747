// The `local` group. Its `package` sub-group is created here; the package commands join it
// with their own files.
#include "cmd/local/local_cmd.h"

#include <algorithm>
#include <set>

#include "cmd/applications/applications.h"
#include "cmd/connections/connections.h"
#include "cmd/events.h"
#include "cmd/kit.h"
#include "cmd/local/package_build.h"
#include "cmd/local/package_fetch.h"
#include "cmd/local/relay.h"
#include "cmd/local/setup.h"
#include "cmd/local/workspace.h"
#include "cmd/local/zorvik.h"
#include "cmd/projects/projects.h"
#include "cmd/state.h"
#include "utils/files.h"

namespace vn::cmd {

namespace {

std::string join(const std::string& a, const std::string& b) { return utils::cleanPath(a + "/" + b); }

std::string agentDir(const char* name) {
  const std::string& root = state().localBuildRoot;
  if (root.empty()) {
    state().cliLogger.error("The local-builder root directory does not seem to have been initialized!");
    return name;
  }
  return join(root, name);
}

// Whether the agent can list dir. A websocket that stays down is no answer about the directory:
// that error is returned instead.
Result<bool> agentListsDirectory(const std::string& dir) {
  // Waiting first separates a lost connection from a failed listing. After this, an error of the
  // command is turned into false, which lets findBuildRoot go on to its next candidate.
  if (Error e = waitForAgentChannel()) return fail(e);
  // The path becomes part of a command line, hence the quoting. The command runs from /tmp, so it
  // does not depend on the root that is being looked for.
  auto [out, err] = execInLocalBuilderStatic("ls " + shellQuoteIfNeeded(dir), "/tmp");
  return !err;
}

// Settles st.localBuildRoot, which agentDir later reads to build the agent-side paths. A root that
// is already set is the only one tried: when it cannot be listed the result is an error, not a
// fall back to the candidates.
Error findBuildRoot() {
  State& st = state();
  auto found = [&]() -> Error {
    st.cliLogger.infof("Local-builder internal build root directory: '{}'", st.localBuildRoot);
    return {};
  };
  auto notFound = [&] {
    return Error::make("the directory '{}', given as build directory does not exist in the local-builder",
                       st.localBuildRoot);
  };
  if (!st.localBuildRoot.empty()) {
    auto ok = agentListsDirectory(st.localBuildRoot);
    if (!ok) return ok.error();
    return *ok ? found() : notFound();
  }
  for (const auto& candidate : kBuildRootCandidates) {
    // Stored before the probe because found and notFound both take the directory they report from
    // the state. The first candidate that can be listed wins, so "/home/devel/vn-build" is
    // preferred to its parent "/home/devel". When none can be listed, the error names the last one
    // tried.
    st.localBuildRoot = candidate;
    auto ok = agentListsDirectory(candidate);
    if (!ok) return ok.error();
    if (*ok) return found();
  }
  return notFound();
}

// Wraps the values with the directive that keeps the shell from adding file names. Called without
// values it stands for "no candidates", which is what the completions here return when the
// configurations cannot be read.
cli::Completions noFiles(std::vector<std::string> values = {}) { return {std::move(values), cli::CompNoFileComp}; }

// The union of one list of every configuration.
cli::Completions unionOf(vnapiv1::List<std::string> VNLocalBuildConfig::*list) {
  auto [configs, err] = retrieveAllLocalBldConfigs();
  if (err) return noFiles();
  // The set drops the values that several configurations share and hands them back sorted.
  std::set<std::string> all;
  // The member pointer chooses which list of the configuration is read, so distributions and
  // architectures share this loop.
  for (const auto& [key, cfg] : configs) all.insert((cfg.*list).begin(), (cfg.*list).end());
  return noFiles({all.begin(), all.end()});
}

}  // namespace

// part indexes the pieces of the key without a check of its own. Keys with fewer than two pieces
// are skipped, so 0 and 1 are the values that are valid for whatever key is left.
cli::Completions getListObjectFromBldCfgAsTab(int part) {
  auto [configs, err] = retrieveAllLocalBldConfigs();
  if (err) return noFiles();
  std::vector<std::string> out;
  for (const auto& [key, cfg] : configs) {
    std::vector<std::string> parts;
    // Splits the key at each "/": "prj/app" gives "prj" and then, with start at 4, "app". A key
    // without a slash gives a single piece and ends the loop at once.
    for (size_t start = 0;;) {
      size_t slash = key.find('/', start);
      parts.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (parts.size() < 2) continue;
    const std::string& word = parts[static_cast<size_t>(part)];
    // A project with several applications appears in several keys, so a word is added only the
    // first time it is seen.
    if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
  }
  return noFiles(std::move(out));
}

cli::Completions getListPrjsFromBldCfgAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getListObjectFromBldCfgAsTab(0);
}
cli::Completions getListAppsFromBldCfgAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getListObjectFromBldCfgAsTab(1);
}
cli::Completions getListAppsFromBldCfgAndFileAsTab(cli::Command&, const std::vector<std::string>& args,
                                                   const std::string&) {
  // The candidates and their directive are handed on together with the words typed so far, from
  // which the choice between slugs and file names is made.
  cli::Completions apps = getListObjectFromBldCfgAsTab(1);
  return chooseBetweenAppSlugsAndFiles(apps.values, apps.directive, args);
}
cli::Completions getListDistroFromBldCfgAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return unionOf(&VNLocalBuildConfig::DistrosList);
}
cli::Completions getListArchFromBldCfgAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return unionOf(&VNLocalBuildConfig::ArchsList);
}

Error initEventsVNLAD(Ctx&) {
  // Holding the pointer in a local keeps the same connection in use for the whole function, even
  // if the shared one is replaced meanwhile.
  auto conn = state().localBuilderConnection.load();
  if (!conn || !conn->WSocket) return Error("internal error: the local-builder connection is not open");
  // A command that runs another one in the same process (clean --init) reaches this twice on
  // one connection: the agent already sends the events and the handlers are in place.
  static std::weak_ptr<vnconnect::VNCLIExtConnection> subscribed;
  // The weak pointer does not keep an old connection alive. Once that connection is gone, lock()
  // gives null, which differs from conn, so a new connection is subscribed afresh.
  if (subscribed.lock() != conn) {
    const std::string names[] = {ladapi::kLadEvtStdout, ladapi::kLadEvtStderr, ladapi::kLadEvtProcessEnded};
    for (const auto& name : names) {
      if (Error e = conn->WSocket->RegisterToEvent(name)) return e;
    }
    // Callbacks are recorded in a second pass, after the agent has accepted all three
    // registrations. A refused registration therefore returns before any callback has been
    // recorded by this call.
    for (const auto& name : names) {
      if (Error e = conn->WSocket->WebSocket.RecordEventCallBack(name, localBuilderEventHandler())) return e;
    }
    // Set only after both loops succeed. If one of them fails, the next call starts the
    // subscription over instead of taking the connection for a ready one.
    subscribed = conn;
  }
  // Runs on each call, also when the subscription was skipped, so the build root is probed again
  // before each command that uses this pre-run.
  return findBuildRoot();
}

std::string getLclBldGitpkgsDir() { return agentDir("gitpkgs"); }
std::string getLclBldGitsourcesDir() { return agentDir("gitsources"); }

Error createLocalBuilderWorkingDirs(const std::string& sourcesRoot, const std::string& pkgsRoot,
                                    const std::string& project, const std::string& package) {
  const std::string pkgDir = join(join(pkgsRoot, project), package);
  // Within each tree a parent comes before its child, so the order of this list matters. The two
  // root directories themselves are not in it.
  for (const std::string& dir : {join(sourcesRoot, project), join(pkgsRoot, project),
                                 join(join(sourcesRoot, project), package), pkgDir, join(pkgDir, ".vn-cli")}) {
    if (Error e = utils::CreateDirIfNotExists(dir, false)) return e;
  }
  return {};
}

void initLocalNewCmd(cli::Command& root) {
  auto local = make({.use = "local", .shortHelp = "Local commands group"});
  // Persistent flags are inherited by the commands below "local", so the two host directories are
  // declared once here and bound to the settings under the same names.
  auto& pf = local->persistentFlags();
  auto& cfg = state().settings;
  cfg.bindFlag("sourcesdir", &pf.String("sourcesdir", "S", "~/my_vn_builder_dir/gitsources",
                                        "[Optional] \"gitsources/\" directory path on the host"));
  cfg.bindFlag("pkgsdir", &pf.String("pkgsdir", "P", "~/my_vn_builder_dir/gitpkgs",
                                     "[Optional] \"gitpkgs/\" directory path on the host"));

  const Needs agentOnly = need::nothing | need::localBuilder;
  // add gives back a reference to the new command, through which its flags are declared
  // afterwards.
  auto& exec = add(*local, {.use = "exec -- <cmdLine>",
                            .shortHelp = "Execute a command line in the local-builder",
                            .longHelp = "Execute the command line <cmdLine> in the local-builder",
                            .run = execCmdLine,
                            .needs = agentOnly,
                            .preRun = initEventsVNLAD});
  exec.flags().String("working-directory", "w", "", "Set the working directory, in local-builder, to run the command");

  // Has no handler of its own. It is created before the calls below because each of them attaches
  // its commands to it.
  auto& pkg = add(*local, {.use = "package", .aliases = {"pkg"}, .shortHelp = "Packaging sub-command group"});
  initPackageFetchCmds(pkg);
  initPackageSyncCmds(pkg);
  initPackageBuildCmds(pkg);
  initPackageCleanCmd(pkg);

  initLocalConnectionsCmd(*local);

  add(*local, {.use = "check-setup",
               .shortHelp = "Check that the host is correctly set-up to use the local-builder",
               .run = localCheckSetup,
               .needs = need::localBuilder,
               .preRun = initEventsVNLAD});

  // Asks for neither the local-builder nor the event pre-run, unlike exec and check-setup.
  auto& secrets = add(
      *local,
      {.use = "secrets-init <prj-ID>",
       .shortHelp = "Initialize the secrets file to be used later in 'vn-cli local package init command'",
       .longHelp = "Initialize the secrets file to be used later in 'vn-cli local package init command'.\nIt is useful "
                   "uniquely if the projects containing the application to build locally has secrets.\nThis command "
                   "creates a template file but does not fill the secret values. The use has to fill it.",
       .run = localSecretsInit,
       .needs = need::completeArgs,
       .completeArgs = getListPrjsAsTab});
  secrets.flags().String("secrets-file", "s", "", "[Optional] Full path to the file to create");
  secrets.flags().Bool("force", "f", false,
                       "[Optional] Overwrite any already existing secret file, no check will be done");

  // Ownership passes to the root here, so this comes last: local is empty afterwards and nothing
  // more can be added through it.
  root.addCommand(std::move(local));
}

}  // namespace vn::cmd
