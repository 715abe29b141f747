/*
 * Checks that a host is ready for local builds, from the factory connection to QEMU inside the
 * agent. localCheckSetup runs its table of checks in order and stops at the first error. The mount
 * check creates probe files on the host and lists them through the agent, which shows both that
 * the mounts lead to the right place and who owns the files there; the probes must outlive those
 * listings.
 */
#include "cmd/local/setup.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/relay.h"
#include "cmd/local/workspace.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

namespace {

// An empty file with a fresh name in dir, removed when this goes away, whatever happened.
class ProbeFile {
 public:
  static Result<ProbeFile> createIn(const std::string& dir) {
    // mkstemp replaces the six X in place, so tmpl afterwards holds the real name. The descriptor
    // is closed at once because the name is all that is needed.
    std::string tmpl = utils::cleanPath(dir + "/") + "/vn-cli-check-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return failf("open {}: {}", tmpl, sysErrorText(errno));
    ::close(fd);
    return ProbeFile(tmpl);
  }
  // Empties the source's path, so that the moved-from object does not unlink the file its
  // successor still owns.
  ProbeFile(ProbeFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~ProbeFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  std::string baseName() const { return path_.substr(path_.rfind('/') + 1); }

 private:
  explicit ProbeFile(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

Error checkOwnership(const std::string& agentPath, const char* mountName) {
  auto& logger = state().cliLogger;
  auto [out, err] = execInLocalBuilderStatic("ls -al " + shellQuoteIfNeeded(agentPath), "/tmp");
  // A failed listing most likely means the probe is not visible at that path; the cause goes to
  // the debug log and the user is told which mount is concerned.
  if (err) {
    logger.debugf("Error encountered: {}\n", err.message());
    return Error::make("problem seen on the mounted directory '{}': probably badly mounted", mountName);
  }
  logger.debugf("'ls' result for {}: {}", agentPath, out);
  if (!ownedByDevel(out))
    return Error::make("problem seen on the mounted directory '{}': bad ownership (UID/GID)", mountName);
  return {};
}

// Pads to 39 columns so that the verdicts line up.
std::string label(const char* text) { return fmt::format("{:<39}", text); }

}  // namespace

bool ownedByDevel(const std::string& lsLine) {
  // Matches the mode, the link count and then the owner, as in "-rw-------. 1 devel devel 0". A
  // line owned by root fails even if its group is devel. Being static, the pattern is compiled
  // once.
  static const RE2 pattern(R"(^[-drwx]+\.?\s+\d+\s+(devel)\s+)");
  return RE2::PartialMatch(lsLine, pattern);
}

Error checkMountPointsIn(const std::string& hostSourcesRoot, const std::string& hostPkgsRoot) {
  // Both probes live until this function returns, so they exist while the agent lists them and go
  // away on the error paths too.
  auto sources = ProbeFile::createIn(hostSourcesRoot);
  if (!sources) return sources.error();
  auto pkgs = ProbeFile::createIn(hostPkgsRoot);
  if (!pkgs) return pkgs.error();
  // The same file under the agent's root: only the base name carries over from the host path.
  std::string agentSources = utils::cleanPath(getLclBldGitsourcesDir() + "/" + sources->baseName());
  std::string agentPkgs = utils::cleanPath(getLclBldGitpkgsDir() + "/" + pkgs->baseName());
  state().cliLogger.debugf("Created temporary files in local-builder: {} and {}\n", agentSources, agentPkgs);
  if (Error e = checkOwnership(agentSources, "gitsources/")) return e;
  return checkOwnership(agentPkgs, "gitpkgs/");
}

Error checkLocalBuilderMountPoints() {
  auto roots = getAndChecksBuildDirs("");
  if (!roots) return roots.error();
  return checkMountPointsIn(roots->sources, roots->packages);
}

Error checkQemuSetUp() {
  ladapi::VNLADZorvikCmdStruct cmd;
  cmd.WinSizeRows = 50;
  cmd.WinSizeCol = 50;
  cmd.WorkingDir = "/tmp/";
  cmd.ZorvikFlags = std::vector<std::string>{"-vvv"};
  cmd.SubcmdFlags = std::vector<std::string>{"--arch", "aarch64"};
  auto ticket = startZorvikInAgent(ladapi::kZorvikTestQEMUPath, cmd);
  if (!ticket) return ticket.error();
  // The output is dropped; the error of the finished run is the verdict.
  return getOutputAndStatusFromTicket(*ticket).second;
}

Error localCheckSetup(Ctx& x) {
  auto& out = x.out;
  // Its destructor flushes on each way out, so the last verdict appears even when a check fails.
  struct FlushOnExit {
    printer::VNPrinter& p;
    ~FlushOnExit() { p.ForceFlush(); }
  } flush{out};
  out.CustomColorPrintLn("RESET", "\n-- Local check requested by user --\n");
  const std::pair<const char*, std::function<Error()>> checks[] = {
      {"Check factory connection...",
       [&] {
         vnapiv1::VNAPIConfig cfg;
         return x.factory().VNConfigGet(cfg);
       }},
      {"Check local-builder connection...",
       [&] {
         auto v = x.local().GetVersion();
         return v ? Error() : v.error();
       }},
      {"Check local-builder mount-points...", checkLocalBuilderMountPoints},
      {"Check QEMU set-up...", checkQemuSetUp},
  };
  for (const auto& [text, check] : checks) {
    out.CustomColorPrint("RESET", label(text));
    // The label must be visible while the check runs, since it may wait on a connection or on the
    // agent.
    out.ForceFlush();
    if (Error e = check()) {
      out.CustomColorPrint("RED", "[KO]\n");
      return e;
    }
    out.CustomColorPrint("GREEN", "[OK]\n");
  }
  return {};
}

}  // namespace vn::cmd
