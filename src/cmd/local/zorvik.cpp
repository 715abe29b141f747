/*
 * Runs a command line in the agent, in the directory that matches the user's place on the host.
 * Both handlers join their arguments into one string, read the terminal size and end in
 * runInAgent, which starts the execution and then attaches to it. They differ in how strict they
 * are: execCmdLine takes an explicit directory or tries two roots and may go on with none, while
 * zorvikWrapperCmd refuses to run outside the packages root.
 */
#include "cmd/local/zorvik.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "cmd/connections/connections.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/relay.h"
#include "cmd/misc/misc.h"
#include "cmd/state.h"
#include "printer/terminal.h"
#include "utils/files.h"

namespace vn::cmd {

namespace {

// A host root read without the flag parser, made absolute; "" when it is not set.
Result<std::string> hostRoot(const std::string& key) {
  auto v = manuallyGetFlagInConfigFile(key);
  // An unset root skips SanitizePath and stays an empty string, which is what execCmdLine tests
  // before it tries to map with it.
  if (!v || v->empty()) return v;
  return utils::SanitizePath(*v);
}

Error runInAgent(const std::string& cmdLine, const std::string& workingDir, const printer::TermSize& size) {
  ladapi::VNLADExecCmdStruct cmd;
  cmd.WinSizeRows = size.height;
  cmd.WinSizeCol = size.width;
  cmd.WorkingDir = workingDir;
  cmd.CmdLine = cmdLine;
  auto ticket = startExecInAgent(cmd);
  if (!ticket) return ticket.error();
  // The ticket from the start request ties this listening step to the execution just started, so
  // the two calls cannot be swapped.
  return listenStdoutErrAndIn(*ticket);
}

}  // namespace

Result<std::string> getCmdLine(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no command found to run. Format: \"vn-cli local exec -- <cmdline>\"");
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

Result<std::string> manuallyGetFlagInConfigFile(const std::string& key) {
  State& st = state();
  VNCLIConnection rec;
  if (Error e = getConnectionParams(st.settings.getString("serveralias"), kFactoryConnFile, rec)) return fail(e);
  // Any other key yields an empty string and goes on to the configuration file. The temporary
  // makes the whole conditional a new string, kept alive by the const reference.
  const std::string& saved = key == "pkgsdir" ? rec.PkgsDir : key == "sourcesdir" ? rec.SourcesDir : std::string();
  if (!saved.empty()) return saved;
  const std::string& path = st.settings.configFileUsed();
  if (path.empty()) return fail("the configuration file used by vn-cli has not been found");
  auto text = utils::readStateFile(path);
  if (!text) return fail(text.error());
  auto j = parseJson(*text);
  if (!j) return failf("the configuration file {} is not valid JSON", path);
  if (!j->is_object()) return failf("the configuration file {} does not hold a JSON object", path);
  auto it = j->find(key);
  if (it == j->end()) return std::string();
  return settingValueText(*it);
}

std::optional<std::string> mapIntoAgent(const std::string& dir, const std::string& hostRoot,
                                        const std::string& agentRoot) {
  std::string root = hostRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return std::nullopt;
  if (dir != root) {
    // The added slash keeps "/a/b-old" from matching root "/a/b". Root "/" already ends in one and
    // would otherwise become "//", which no clean path starts with.
    std::string prefix = root == "/" ? root : root + "/";
    if (dir.rfind(prefix, 0) != 0) return std::nullopt;
  }
  // With root "/a/b/", dir "/a/b/p/x" and agentRoot "/agent", root is trimmed to "/a/b", the rest
  // is "/p/x" and cleanPath receives "/agent//p/x".
  return utils::cleanPath(agentRoot + "/" + dir.substr(root.size()));
}

Result<std::string> currentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return failf("getwd: {}", sysErrorText(errno));
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/') {
    struct stat a {
    }, b{};
    // $PWD is only inherited text and may be stale, so device and inode must both match those of
    // ".". Keeping its spelling matters when a root is reached through a symbolic link, as
    // mapIntoAgent compares text.
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return std::string(pwd);
  }
  return std::string(buf);
}

Error execCmdLine(Ctx& x) {
  auto wd = x.text("working-directory");
  if (!wd) return wd.error();
  std::string workingDir = *wd;
  if (workingDir.empty()) {
    auto pkgs = hostRoot("pkgsdir");
    if (!pkgs) return pkgs.error();
    auto sources = hostRoot("sourcesdir");
    if (!sources) return sources.error();
    auto cwd = currentDirectory();
    if (!cwd) return cwd.error();
    // The packages root is tried first and wins if both roots contain the current directory. If
    // neither does, workingDir stays empty and the command is still sent.
    if (!pkgs->empty()) {
      if (auto m = mapIntoAgent(*cwd, *pkgs, getLclBldGitpkgsDir())) workingDir = *m;
    }
    if (workingDir.empty() && !sources->empty()) {
      if (auto m = mapIntoAgent(*cwd, *sources, getLclBldGitsourcesDir())) workingDir = *m;
    }
  }
  auto line = getCmdLine(x.args);
  if (!line) return line.error();
  auto size = printer::getTerminalSize(STDOUT_FILENO);
  if (!size) return size.error();
  return runInAgent(*line, workingDir, *size);
}

Error zorvikWrapperCmd(Ctx& x) {
  auto args = getCmdLine(x.args);
  if (!args) return args.error();
  std::string line = "zorvik " + *args;
  auto size = printer::getTerminalSize(STDOUT_FILENO);
  if (!size) return size.error();
  auto cwd = currentDirectory();
  if (!cwd) return cwd.error();
  auto raw = manuallyGetFlagInConfigFile("pkgsdir");
  if (!raw) return raw.error();
  if (raw->empty()) return Error("the gitpkgs/ directory path is not set, please set it in vn-cli configuration file");
  auto root = utils::SanitizePath(*raw);
  if (!root) return root.error();
  auto workingDir = mapIntoAgent(*cwd, *root, getLclBldGitpkgsDir());
  if (!workingDir)
    return Error::make("the current working directory is not located in {}, please go there and re-run the command",
                       *root);
  return runInAgent(line, *workingDir, *size);
}

void initZorvikCmd(cli::Command& root) {
  auto z = make({.use = "zorvik",
                 .shortHelp = "Zorvik wrapper (zorvik running within the local-builder)",
                 .longHelp = "Zorvik wrapper (zorvik running within the local-builder).\nThis subcommand does not run "
                             "vn-cli flag parsing. To pass a persistent flag, please use the configuration file or "
                             "the environment variable.",
                 .run = zorvikWrapperCmd,
                 .needs = need::nothing | need::localBuilder,
                 .preRun = initEventsVNLAD});
  z->disableFlagParsing = true;
  root.addCommand(std::move(z));
}

}  // namespace vn::cmd
