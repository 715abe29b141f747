// `local package init` and `local package fetch`: the gitpkg content of an application's branch
// downloaded into its package directory, the repository inheritance of its project, and (init)
// the sources clone that the packaging tool makes in the agent.
#include "cmd/local/package_fetch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "cmd/applications/applications.h"
#include "cmd/applications/files.h"
#include "cmd/connections/connections.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/relay.h"
#include "cmd/local/resolve.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/files.h"
#include "utils/run.h"
#include "vnxxxapi/bckapi/bck_projects.h"
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::cmd {

namespace {

// Fills the local package directory from the factory and, for init, has the agent clone the
// sources. Both commands meet in fetchGitpkgAndMockFiles, which creates the directories, replaces
// the package content, writes the repository inheritance and copies the secrets file. The build
// configuration travels through these steps: the caller sets roots, names and branch, the fetch
// completes it from the stored one and saves it. cloneSourcesRepo comes last because the tool
// works inside the package directory and may need the secrets file. Old content is removed only
// after checks on local changes, unless forced, and on where the path really leads.
void okMark(printer::VNPrinter& out) { out.CustomColorPrint("GREEN", "[OK]\n"); }
void koMark(printer::VNPrinter& out) { out.CustomColorPrint("RED", "[KO]\n"); }

// The text has no newline, so without the flush it could stay buffered until the [OK] or [KO] that
// ends the line, leaving a slow step unannounced.
void step(printer::VNPrinter& out, const std::string& text) {
  out.CustomColorPrint("RESET", text);
  out.ForceFlush();
}

// realpath follows every link and fails when the path does not exist, so callers can use it only
// on directories already created.
Result<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return failf("realpath {}: {}", path, sysErrorText(errno));
  return std::string(buf);
}

// A secrets file goes into the workspace readable by the owner only from its first byte, and
// never where a link at the target would lead.
Error copySecretsFile(const std::string& src, const std::string& dst) {
  // stat follows links, so the source may be a link to the real secrets file; only the target is
  // protected against links.
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return Error::make("stat {}: {}", src, sysErrorText(errno));
  if (S_ISDIR(st.st_mode)) return Error::make("read {}: is a directory", src);
  auto text = utils::readFileText(src);
  if (!text) return text.error();
  return utils::writeFileAtomic(dst, *text, utils::WriteMode{0600, false, false, false});
}

// Empties the gitpkg directory but for its workspace: files (links included, never followed)
// first, then directories, deepest first.
Error removeGitpkgContent(const std::string& gitpkgDir) {
  auto listing = getLocalGitpkgsFileOrDirsList(gitpkgDir, false);
  if (!listing) return listing.error();
  for (const auto& f : listing->files) {
    if (!isPathInside(f, gitpkgDir) || f == gitpkgDir) return Error::make("refusing to remove '{}'", f);
    // A file that has vanished since the listing is already in the wanted state, so ENOENT is not
    // a failure. The same holds for the directories below.
    if (::unlink(f.c_str()) != 0 && errno != ENOENT) return Error::make("remove {}: {}", f, sysErrorText(errno));
  }
  // The listing is walked backwards so that "a/b" goes before "a". rmdir refuses a directory that
  // still has content, so an entry absent from the listing stops the removal instead of being
  // lost.
  for (auto it = listing->dirs.rbegin(); it != listing->dirs.rend(); ++it) {
    if (!isPathInside(*it, gitpkgDir) || *it == gitpkgDir) return Error::make("refusing to remove '{}'", *it);
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT) return Error::make("remove {}: {}", *it, sysErrorText(errno));
  }
  return {};
}

Result<bool> isEmptyDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return failf("open {}: {}", dir, sysErrorText(errno));
  bool empty = true;
  // One entry other than "." and ".." settles the answer, so a large directory is not read to its
  // end.
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

}  // namespace

// Allows links in the root but not below it. If /w/src links to /data/src, sub "proj/app" must
// resolve to /data/src/proj/app; if proj is itself a link to /other, the path resolves to
// /other/app and is refused. Both paths must exist. Run it just before a recursive removal, which
// would follow a link in a parent directory.
Error checkResolvesTo(const std::string& path, const std::string& root, const std::string& sub) {
  auto r = resolved(root);
  if (!r) return r.error();
  auto p = resolved(path);
  if (!p) return p.error();
  const std::string expected = utils::cleanPath(*r + "/" + sub);
  // The second test covers a sub that adds nothing to the root: expected and actual would then
  // agree, and the whole root would be removed.
  if (*p != expected || *p == *r)
    return Error::make("the directory '{}' leads to '{}' instead of '{}': nothing is removed", path, *p, expected);
  return {};
}

// Gathers what init needs before it touches the disk: the application, its project and a
// configuration without a branch, which packageInit adds.
Result<PrePackaging> prePackagingRoutine(Ctx& x) {
  auto ctx = getLocalContext(x, x.args, false, false, false, genericGetAppFromArgs);
  if (!ctx) return fail(ctx.error());
  PrePackaging pre;
  // Only the application is moved out; the two directories in ctx are still read below.
  pre.app = std::move(ctx->app);
  const auto& app = pre.app;
  auto& cfg = pre.cfg;
  cfg.SourcesDir = ctx->sources;
  cfg.PackagesDir = ctx->packages;
  cfg.AppPkgName = app.PackageName;
  cfg.AppSlug = app.Slug;
  cfg.ProjectSlug = app.Parent.Slug;
  // Distributions come from the application and are kept by slug, architectures come from its
  // project and are kept by ID. Entries not set or without an identifier are left out.
  for (const auto& d : app.Distributions)
    if (d.Set && !d.Slug.empty()) cfg.DistrosList.push_back(d.Slug);

  if (Error e = x.factory().ProjectGet(app.Parent.ID.toString(), pre.project)) return fail(e);
  for (const auto& a : pre.project.Architectures)
    if (a.Set && !a.ID.empty()) cfg.ArchsList.push_back(a.ID);

  x.out.CustomColorPrintLn("RESET");
  x.out.CustomColorPrintF("RESET", "\"gitsources/\" directory used: \t{}\n", cfg.SourcesDir);
  x.out.CustomColorPrintF("RESET", "\"gitpkgs/\" directory used: \t{}\n", cfg.PackagesDir);
  x.out.CustomColorPrintLn("RESET");
  return pre;
}

Error createRepoInheritanceFile(Ctx& x, const std::string& workspaceDir, const vnapiv1::VNObjParent& parent) {
  // The slug becomes a file name, so it must be a single path element before it is joined to the
  // workspace.
  if (Error e = checkPathElement("project slug", parent.Slug)) return e;
  const std::string file = workspaceDir + "/" + parent.Slug + ".json";
  // The inheritance call needs the server's URL as well, which is taken from the connection record
  // of the alias in use.
  vnconnect::VNCLIConnection rec;
  if (Error e = getConnectionParams(state().settings.getString("serveralias"), kFactoryConnFile, rec)) return e;
  return x.factory().ProjectGetReposInheritance(parent.ID.toString(), file, rec.ServerURL);
}

// Returns the package directory. The two flags choose the parts to fetch, and cfg is both input
// and output: its branch and empty lists are completed from the stored configuration. An error
// stops at the failing step and leaves the earlier ones done.
Result<std::string> fetchGitpkgAndMockFiles(Ctx& x, VNLocalBuildConfig& cfg, const vnapiv1::VNApplicationFull& app,
                                            bool gitpkg, bool builderConfig, bool force,
                                            const std::string& secretsFile) {
  auto& out = x.out;
  step(out, "Create directories if needed...\t");
  auto sub = packageSubPath(app);
  // A bad sub-path and a failed creation share one error, so sub is dereferenced only after the
  // test below has passed.
  Error made = sub ? createLocalBuilderWorkingDirs(cfg.SourcesDir, cfg.PackagesDir, app.Parent.Slug, app.PackageName)
                   : sub.error();
  if (made) {
    koMark(out);
    return fail(made);
  }
  okMark(out);

  const std::string gitpkgDir = utils::cleanPath(cfg.PackagesDir + "/" + *sub);
  const std::string workspace = gitpkgDir + "/" + kWorkspaceDir;

  // Must come before the removal, which deletes local changes along with the rest; --force skips
  // it.
  if (gitpkg && !force) {
    step(out, "Check 'gitpkg' repository status...\t");
    auto status = checkGitpkgsStatus(gitpkgDir, false, true);
    if (!status) {
      koMark(out);
      return fail(status.error());
    }
    if (!status->clean) {
      koMark(out);
      out.ForceFlush();
      return fail("cannot fetch because you have local changes, please commit or use the --force flag");
    }
    okMark(out);
  }

  if (gitpkg) {
    auto stored = getLocalBuildConfig(workspace, false);
    if (!stored) return fail(stored.error());
    // A typed branch wins over the stored one, and an empty result means the default branch. After
    // a fetch with "dev", a fetch without a branch uses "dev" again, until another one is typed.
    const std::string branch = cfg.Branch.empty() ? stored->cfg.Branch : cfg.Branch;
    if (branch.empty()) {
      step(out, "Fetch the 'gitpkg' repository from default branch...\t");
    } else {
      step(out, fmt::format("Fetch the 'gitpkg' repository from branch '{}'...\t", branch));
    }
    // Each step runs only if the previous one succeeded, so a path that leads elsewhere stops
    // before anything is removed. The old content goes before the download, so a failed download
    // does not bring it back.
    Error e = checkResolvesTo(gitpkgDir, cfg.PackagesDir, *sub);
    if (!e) e = removeGitpkgContent(gitpkgDir);
    if (!e) e = downloadAllGitPkgsAppFiles(gitpkgDir, branch, app.ID);
    // The sums describe the files in place, so they are updated only once the download is
    // complete.
    if (!e) e = updateOrCreateMD5SumFile(gitpkgDir, {});
    if (e) {
      koMark(out);
      return fail(e);
    }
    cfg.Branch = branch;
    // packageFetch leaves both lists empty, so the stored ones survive a fetch; init brings its
    // own from the factory and they replace the stored ones.
    if (cfg.ArchsList.empty()) cfg.ArchsList = stored->cfg.ArchsList;
    if (cfg.DistrosList.empty()) cfg.DistrosList = stored->cfg.DistrosList;
    // Saved last, so that a failed fetch does not record a branch whose content never arrived.
    // Without the package content, nothing is saved.
    if (Error w = saveLocalBuildConfig(stored->path, cfg)) return fail(w);
    okMark(out);
  }

  if (builderConfig) {
    step(out, "Fetch local-builder configuration...\t");
    if (Error e = createRepoInheritanceFile(x, workspace, app.Parent)) {
      koMark(out);
      out.ForceFlush();
      return fail(e);
    }
    okMark(out);
  }

  // Only init gives a path here. The copy must be in place before cloneSourcesRepo looks for a
  // secrets file in the package directory.
  if (!secretsFile.empty()) {
    step(out, fmt::format("Copy secret file from '{}'...\t", secretsFile));
    if (Error e = copySecretsFile(secretsFile, workspace + "/" + kSecretsFile)) {
      koMark(out);
      out.ForceFlush();
      return fail(e);
    }
    okMark(out);
  }
  return gitpkgDir;
}

// Replaces the sources directory with a fresh clone made by the tool in the agent. The removal
// happens here on the local path, while the clone is described with paths as the agent sees them.
Error cloneSourcesRepo(Ctx& x, const vnapiv1::VNApplicationFull& app, const VNLocalBuildConfig& cfg, bool force) {
  auto& out = x.out;
  auto& logger = x.st().cliLogger;
  auto sub = packageSubPath(app);
  if (!sub) return sub.error();
  const std::string sourcesDir = utils::cleanPath(cfg.SourcesDir + "/" + *sub);
  const std::string gitpkgDir = utils::cleanPath(cfg.PackagesDir + "/" + *sub);

  auto isDir = utils::IsDirectory(sourcesDir);
  // An error from the directory test counts as absent, and one from the emptiness test as not
  // filled; both lead straight to the clone without a check or a removal.
  bool present = isDir && *isDir;
  bool filled = false;
  if (present) {
    auto empty = isEmptyDir(sourcesDir);
    filled = empty && !*empty;
  }

  if (!force && present && filled) {
    step(out, "Check 'gitsources' repository status...\t");
    auto r = utils::RunCmdInDirectory(sourcesDir, "git", {"status"});
    if (r.err) {
      koMark(out);
      out.ForceFlush();
      // Without a readable repository there is no status to protect, so this is only a warning and
      // the directory is removed below like a clean one.
      logger.warnf("The source directory may not be a git repository, error: '{}'", r.output);
    } else if (r.output.find("nothing to commit, working tree clean") == std::string::npos) {
      koMark(out);
      out.ForceFlush();
      return Error("cannot clone because you have local changes, please commit or use the --force flag");
    } else {
      okMark(out);
    }
  }

  // An existing but empty directory, such as one just created by the fetch, is left for the clone
  // to fill.
  if (present && filled) {
    step(out, "Remove old 'gitsources' repository...\t");
    // remove_all does not follow links inside the tree, but a link in a parent directory would
    // lead it elsewhere, so the real location is compared first.
    Error e = checkResolvesTo(sourcesDir, cfg.SourcesDir, *sub);
    if (!e) {
      std::error_code ec;
      std::filesystem::remove_all(sourcesDir, ec);
      if (ec) e = Error::make("unlinkat {}: {}", sourcesDir, sysErrorText(ec.value()));
    }
    if (e) {
      koMark(out);
      out.ForceFlush();
      return e;
    }
    okMark(out);
  }

  out.CustomColorPrintLn("RESET", "Cloning the package sources...");
  out.CustomColorPrintLn("PURPLE", "\nLOCAL-BUILDER LOGS >>>");
  out.ForceFlush();

  // The size of this terminal is sent along because the tool's output is relayed to it.
  auto size = printer::getTerminalSize(STDOUT_FILENO);
  if (!size) return size.error();

  ladapi::VNLADZorvikCmdStruct cmd;
  cmd.WinSizeRows = size->height;
  cmd.WinSizeCol = size->width;
  // This is the agent's own path to the package, whereas the secrets check below takes the local
  // one.
  cmd.WorkingDir = getLclBldGitpkgsDir() + "/" + *sub;
  // These flags go to the tool itself and the pair set further down to its sub-command, hence two
  // separate lists.
  std::vector<std::string> before{"-v"};
  if (std::string secret = checkSecretFilePath(gitpkgDir); !secret.empty()) {
    before.push_back("--secret");
    before.push_back(secret);
  }
  cmd.ZorvikFlags = before;
  // Relative to the working directory: with sub "proj/app", three steps up from gitpkgs/proj/app
  // lead to the parent of gitpkgs, and from there to gitsources/proj/app. The count of three
  // relies on a sub-path of two elements.
  cmd.SubcmdFlags = std::vector<std::string>{"--sourcedir", "../../../gitsources/" + *sub};
  auto ticket = startZorvikInAgent(ladapi::kZorvikInitPath, cmd);
  if (!ticket) return ticket.error();
  // The result is held back so that the closing banner is printed even when the relayed run
  // failed; a run that could not start returns without it.
  Error relayed = listenStdoutErrAndIn(*ticket);
  out.CustomColorPrintLn("PURPLE", "<<< LOCAL-BUILDER LOGS\n");
  return relayed;
}

// The fetch comes first because the clone runs from the package directory. If the clone fails, the
// fetched content stays and the success message is not printed.
Error localBuilderSetUp(Ctx& x, const vnapiv1::VNApplicationFull& app, VNLocalBuildConfig& cfg, bool force,
                        const std::string& secretsFile) {
  auto gitpkgDir = fetchGitpkgAndMockFiles(x, cfg, app, true, true, force, secretsFile);
  if (!gitpkgDir) return gitpkgDir.error();
  if (Error e = cloneSourcesRepo(x, app, cfg, force)) return e;
  x.out.CustomColorPrintLn("GREEN", "Package successfully initialized.");
  x.out.CustomColorPrintLn("RESET", "Use this command to change to created directory:");
  x.out.CustomColorPrintF("RESET", "cd {}\n\n", *gitpkgDir);
  return {};
}

// Also reached from `local package clean --init`, which sets the flags itself and calls this run
// directly. The checks on git, application, branch and secrets come before anything is downloaded
// or removed.
Error packageInit(Ctx& x) {
  auto& out = x.out;
  out.CustomColorPrintLn("RESET", "\n-- Package initialization requested by user --\n");
  if (utils::RunCmdInDirectory("/tmp/", "git", {"--version"}).err)
    return Error("please install 'git' package to be able to run the 'vn-cli local package init' command");
  auto force = x.flag("force");
  if (!force) return force.error();
  // Read from the settings and not from the flag, so that the environment variable named in the
  // flag's help works too.
  const std::string secretsFile = x.st().settings.getString("secrets_file");

  auto pre = prePackagingRoutine(x);
  if (!pre) return pre.error();

  out.CustomColorPrintF("RESET", "Retrieving package configuration for \"{}\"\t", pre->app.Slug);
  auto branch = x.text("branch");
  if (!branch) {
    koMark(out);
    return branch.error();
  }
  // May be empty; the fetch then falls back to the stored branch or the default one.
  pre->cfg.Branch = *branch;
  okMark(out);

  if (!secretsFile.empty()) {
    // Only existence is tested here, to fail early; the copy step later rejects a directory or an
    // unreadable file.
    struct stat st {};
    if (::stat(secretsFile.c_str(), &st) != 0)
      return Error::make("error while getting file info on '{}', this file may not exist, full error: '{}'",
                         secretsFile, fmt::format("stat {}: {}", secretsFile, sysErrorText(errno)));
  } else {
    // Secrets are listed for the project that this call returns, which can be another one than the
    // application's own parent.
    auto envProject = getEnvPrjUUIDFromGlobalEnv(pre->project);
    if (!envProject) return envProject.error();
    vnapiv1::VNSecrets secrets;
    if (Error e = x.factory().ProjectSecretsListAll(*envProject, secrets)) return e;
    if (!secrets.Secrets.empty()) {
      // Pushes out the pending text so that it appears before the logger's warning. The warning
      // does not stop init, since the build may not use the secrets.
      out.ForceFlush();
      out.CustomColorPrintLn("RESET");
      x.st().cliLogger.warnf("Secret(s) have been detected in project '{}', but no secret file has been given...",
                             envProject->toString());
      out.CustomColorPrintLn("YELLOW",
                             "This may break the local build if secrets are used in the application environment.\nYou "
                             "can create a secret file to fill using 'vn-cli local secrets-init'.");
      out.CustomColorPrintLn("RESET");
    }
  }

  out.CustomColorPrintLn("RESET", "Setting up the local-builder...");
  return localBuilderSetUp(x, pre->app, pre->cfg, *force, secretsFile);
}

Error packageFetch(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "\n-- Content fetching requested by user --\n");
  auto gitpkg = x.flag("gitpkg");
  if (!gitpkg) return gitpkg.error();
  auto builderConfig = x.flag("local-builder-config");
  if (!builderConfig) return builderConfig.error();
  auto force = x.flag("force");
  if (!force) return force.error();
  auto branch = x.text("branch");
  if (!branch) return branch.error();
  // No flag means both parts, and so do both flags together; a single flag limits the fetch to its
  // own part.
  bool both = !*gitpkg && !*builderConfig;

  auto ctx = getLocalContext(x, x.args, false, false, false, genericGetAppFromArgs);
  if (!ctx) return ctx.error();
  // The architecture and distribution lists stay empty on purpose: the fetch then keeps the stored
  // ones.
  VNLocalBuildConfig cfg;
  cfg.SourcesDir = ctx->sources;
  cfg.PackagesDir = ctx->packages;
  cfg.Branch = *branch;
  cfg.AppPkgName = ctx->app.PackageName;
  cfg.AppSlug = ctx->app.Slug;
  cfg.ProjectSlug = ctx->app.Parent.Slug;
  // The empty secrets path skips the copy, so a secrets file from an earlier init is left as it
  // is.
  auto dir = fetchGitpkgAndMockFiles(x, cfg, ctx->app, both || *gitpkg, both || *builderConfig, *force, "");
  return dir ? Error{} : dir.error();
}

// Only init talks to the agent, so only init asks for the local builder and its pre-run; fetch
// works with the factory and the local disk.
void initPackageFetchCmds(cli::Command& package) {
  auto& init = add(package, {.use = "init <app-ID>",
                             .shortHelp = "Initialization needed by the local builder to package",
                             .longHelp = "Initialization needed by the local builder to package the application "
                                         "named <app-ID>",
                             .run = packageInit,
                             .needs = need::completeArgs | need::completeFlags | need::localBuilder,
                             .preRun = initEventsVNLAD,
                             .completeArgs = getListAppsAsTab});
  auto& fi = init.flags();
  fi.String("project", "p", "", "[Optional] Specify the application's parent project slug");
  fi.String("branch", "b", "", "[Optional] Specify the package branch to build locally");
  fi.Bool("force", "f", false,
          "[Optional] Overwrite any already existing gitpkgs/gitsources repository for this application, no check "
          "will be done");
  // Ties the flag to the settings key that packageInit reads, so the two names must stay the same.
  state().settings.bindFlag(
      "secrets_file", &fi.String("secrets-file", "s", "",
                                 "[Optional] Path to the file containing the project's secrets (can be set by env. "
                                 "variable: VN_SECRETS_FILE)"));
  completeFlag(init, "project", getListPrjsAsTab);

  auto& fetch = add(
      package,
      {.use = "fetch <app-ID>",
       .shortHelp = "Fetch content from the velnora factory, create or update a local working directory",
       .longHelp = "Fetch content from the velnora factory, create or update a local working directory.\nThe content "
                   "fetch is the application 'gitpkg' repository and the local-builder configuration, mandatory to "
                   "build locally.\nOnly one type of content can be downloaded by specifying one optional flag.",
       .run = packageFetch,
       .needs = need::completeArgs,
       .completeArgs = getListAppsAsTab});
  auto& ff = fetch.flags();
  ff.String("project", "p", "", "[Optional] Specify the application's parent project slug");
  ff.Bool("gitpkg", "g", false, "[Optional] Download only the 'gitpkg' content");
  ff.Bool("local-builder-config", "c", false, "[Optional] Download only the local builder configuration");
  ff.String("branch", "b", "", "[Optional] Specify the package branch to build locally");
  ff.Bool("force", "f", false,
          "[Optional] Overwrite any already existing gitpkg repository for this application, no check will be done");
  completeFlag(fetch, "project", getListPrjsAsTab);
}

}  // namespace vn::cmd
