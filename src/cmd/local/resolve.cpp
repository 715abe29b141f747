/*
 * Turns command-line words or the current directory into an application, its directories and its
 * build target. getLocalApp settles the slug first, then hands the words to the factory callback
 * or searches the local configurations; getLocalContext and findPathsToDelete build on its record
 * and make paths from it through packageSubPath. When the slug comes from the current directory,
 * getLocalApp also sets the command's project flag, so code that depends on that flag must run
 * after it. Failures travel back as Result errors, and step lines go to the command's printer.
 */
#include "cmd/local/resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cmd/local/workspace.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

namespace {

Result<std::string> currentDir() {
  std::string buf(4096, '\0');
  // ERANGE means the path did not fit, so the buffer doubles (4096, then 8192) and the call is
  // repeated; another error ends the loop.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return failf("getwd: {}", sysErrorText(errno));
    buf.resize(buf.size() * 2);
  }
  // getcwd leaves a terminated text in a larger buffer; without this cut the string would keep its
  // trailing NULs and break the paths built from it.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// Whether the path is there; a path that cannot be examined for another reason counts as there.
bool present(const std::string& path) {
  // stat follows links, so a link whose target is gone counts as missing.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string joined(const vnapiv1::List<std::string>& l) {
  std::string s;
  for (const auto& e : l) {
    if (!s.empty()) s += ", ";
    s += e;
  }
  return s;
}

// Ends the line that the step label began and hands the result on unchanged. The work runs while
// the argument is evaluated, so the label is on screen before the verdict.
template <class T>
T stepped(printer::VNPrinter& out, bool quiet, T result) {
  if (quiet) return result;
  if (result) {
    out.CustomColorPrint("GREEN", "[OK]\n");
  } else {
    out.CustomColorPrint("RED", "[KO]\n");
  }
  return result;
}

}  // namespace

Result<std::pair<std::string, std::string>> getAppAndPrjSlugFromLocalBldConfig() {
  auto cwd = currentDir();
  if (!cwd) return fail(cwd.error());
  // Both trees are accepted here, but the configuration is read from the packages tree. Standing
  // in /s/prj/pkg with the roots /s and /p, gitpkgDirOfPackageDir gives /p/prj/pkg.
  auto inside = checkIfInLocalBuildDir(*cwd, true, true);
  if (!inside) return fail(inside.error());
  if (!*inside) return std::pair<std::string, std::string>{};
  auto dir = gitpkgDirOfPackageDir(*cwd);
  if (!dir) return fail(dir.error());
  const std::string file = *dir + "/" + kWorkspaceDir + "/" + kLocalBuildConfigFile;
  state().cliLogger.debugf("Retrieving application slug from '{}'", file);
  auto text = utils::readStateFile(file);
  if (!text) return fail(text.error());
  VNLocalBuildConfig cfg;
  if (Error e = vnapiv1::fromJsonText(*text, cfg)) return fail(e);
  return std::pair{cfg.AppSlug, cfg.ProjectSlug};
}

Result<vnapiv1::VNApplicationFull> getLocalApp(Ctx& x, const std::vector<std::string>& args, bool localMode,
                                               const AppFromArgsFn& fromFactory) {
  std::vector<std::string> words = args;
  std::string fromHere;
  if (words.empty()) {
    auto slugs = getAppAndPrjSlugFromLocalBldConfig();
    if (!slugs) return fail(slugs.error());
    // Empty slugs mean either that the directory is no package directory or that its configuration
    // lacks one of them; neither can identify an application.
    if (slugs->first.empty() || slugs->second.empty())
      return fail(
          "vn-cli is not able to find the right application: no application slug is specified and you are not in a "
          "valid local-builder directory");
    fromHere = slugs->first;
    words = {slugs->first};
    // Must come before the lookup: the factory callback narrows by this flag, and the local branch
    // reads it when several projects share the slug.
    if (Error e = x.cmd.flags().set("project", slugs->second)) {
      logFlagError("project");
      return fail(e);
    }
  }

  if (!localMode) {
    if (!fromFactory) return fail("internal error: no application identification for the factory mode");
    return fromFactory(x.cmd, words, true);
  }

  // The configurations read before a failure come back too, but they are not used: one unreadable
  // configuration below the packages root ends the local lookup.
  auto [all, err] = retrieveAllLocalBldConfigs();
  if (err) return fail(err);
  std::string id = fromHere;
  if (id.empty()) {
    auto a = getNThArg(1, words, "no application ID argument in the command line",
                       "an application ID is required for the wanted operation, please provide one");
    if (!a) return fail(a.error());
    id = *a;
  }
  // The pointers refer to entries of the map, which must stay unchanged until the record has been
  // filled. Its keys are "<project>/<slug>", so several candidates with one slug belong to
  // different projects.
  std::vector<const VNLocalBuildConfig*> candidates;
  for (const auto& [key, cfg] : all)
    if (cfg.AppSlug == id) candidates.push_back(&cfg);
  const VNLocalBuildConfig* pick = nullptr;
  if (candidates.size() == 1) {
    pick = candidates.front();
  } else if (candidates.empty()) {
    return failf("no application has been found locally with the slug \"{}\"", id);
  } else {
    // Slug "app" in projects "p1" and "p2" gives two candidates; with --project p2 the key
    // "p2/app" picks the second.
    auto project = x.text("project");
    if (!project) return fail(project.error());
    auto it = all.find(*project + "/" + id);
    if (it == all.end()) return fail("no local configuration has been found for this application and project");
    pick = &it->second;
  }
  vnapiv1::VNApplicationFull app;
  app.Slug = pick->AppSlug;
  app.PackageName = pick->AppPkgName;
  app.Parent.Slug = pick->ProjectSlug;
  return app;
}

// Both names become parts of a path that clean later removes, so each must be a single directory
// name. A project slug of ".." would otherwise lead out of the root.
Result<std::string> packageSubPath(const vnapiv1::VNApplicationFull& app) {
  if (Error e = checkPathElement("project slug", app.Parent.Slug)) return fail(e);
  if (Error e = checkPathElement("package name", app.PackageName)) return fail(e);
  return app.Parent.Slug + "/" + app.PackageName;
}

Result<LocalContext> getLocalContext(Ctx& x, const std::vector<std::string>& args, bool withSubPath, bool localMode,
                                     bool quiet, const AppFromArgsFn& fromFactory) {
  // Flushed at once because the label has no line end and the work that follows can take a while.
  auto step = [&](const char* text) {
    if (quiet) return;
    x.out.CustomColorPrint("RESET", text);
    x.out.ForceFlush();
  };
  step("Retrieve application details...\t");
  auto app = stepped(x.out, quiet, getLocalApp(x, args, localMode, fromFactory));
  if (!app) return fail(app.error());

  step("Check local-builder configuration...\t");
  // Called on the spot so that one verdict covers both the sub-path check and the directory check.
  // Without withSubPath, sub stays empty and the two roots come back.
  auto dirs = stepped(x.out, quiet, [&]() -> Result<BuildDirs> {
    std::string sub;
    if (withSubPath) {
      auto s = packageSubPath(*app);
      if (!s) return fail(s.error());
      sub = *s;
    }
    return getAndChecksBuildDirs(sub);
  }());
  if (!dirs) return fail(dirs.error());
  return LocalContext{dirs->sources, dirs->packages, std::move(*app)};
}

Result<LocalWords> filterLocalFilesFromArgs(const std::vector<std::string>& args) {
  auto cwd = currentDir();
  if (!cwd) return fail(cwd.error());
  // Sources directories are not accepted here: standing in one is treated like standing outside
  // the trees.
  auto inside = checkIfInLocalBuildDir(*cwd, true, false);
  if (!inside) return fail(inside.error());
  LocalWords w;
  if (*inside) {
    for (const auto& a : args) (present(*cwd + "/" + a) ? w.files : w.identifiers).push_back(a);
  } else if (!args.empty()) {
    // The words "app a.txt" give the identifiers {app, a.txt} and the files {a.txt}, so the lists
    // overlap here, unlike in the branch above. The test for empty args keeps begin() + 1 within
    // the range.
    w.identifiers = args;
    w.files.assign(args.begin() + 1, args.end());
  }
  return w;
}

Result<LocalBuildTarget> getLocalBuildContext(Ctx& x, const vnapiv1::VNApplicationFull& app) {
  auto arch = x.text("arch");
  if (!arch) return fail(arch.error());
  auto distro = x.text("distro");
  if (!distro) return fail(distro.error());
  auto cfg = retrieveOneLocalBldConfig(app.Parent.Slug, app.PackageName);
  if (!cfg) return fail(cfg.error());
  const std::string& project = app.Parent.Slug;

  LocalBuildTarget t;
  const std::string distros = " (supported distributions: " + joined(cfg->DistrosList) + ")";
  // Without --distro a single configured distribution is taken, several are an error, and none
  // leaves the distro empty.
  if (distro->empty()) {
    if (cfg->DistrosList.size() > 1)
      return failf(
          "several distributions have been found for the project \"{}\", please specify one with the '-d' flag{}",
          project, distros);
    if (cfg->DistrosList.size() == 1) t.distro = cfg->DistrosList.front();
  } else {
    if (std::find(cfg->DistrosList.begin(), cfg->DistrosList.end(), *distro) == cfg->DistrosList.end())
      return failf(
          "the distribution specified (\"{}\") does not exists for this project (\"{}\"), please modify the "
          "distribution wanted{}",
          *distro, project, distros);
    t.distro = *distro;
  }
  // The architecture has no such fallback: it must be in the list, so an empty list refuses
  // whatever was asked for.
  if (std::find(cfg->ArchsList.begin(), cfg->ArchsList.end(), *arch) == cfg->ArchsList.end())
    return failf(
        "the architecture specified (\"{}\") does not exists for this project (\"{}\"), please modify the "
        "architecture wanted (supported architectures: {})",
        *arch, project, joined(cfg->ArchsList));
  t.arch = *arch;
  return t;
}

Result<PathsToDelete> findPathsToDelete(Ctx& x, const std::vector<std::string>& args) {
  auto sourcesRoot = getCustomBuildsDirs("sourcesdir");
  if (!sourcesRoot) return fail(sourcesRoot.error());
  auto packagesRoot = getCustomBuildsDirs("pkgsdir");
  if (!packagesRoot) return fail(packagesRoot.error());
  // Local mode, so the application comes from the configurations on disk and clean works without
  // the factory.
  auto app = getLocalApp(x, args, true);
  if (!app) return fail(app.error());
  auto sub = packageSubPath(*app);
  if (!sub) return fail(sub.error());
  PathsToDelete out{*sourcesRoot + "/" + *sub, *packagesRoot + "/" + *sub};
  // Missing sources are no obstacle to cleaning the package directory; the path is emptied so that
  // the caller can tell there is nothing to remove there.
  if (!present(out.sources)) {
    state().cliLogger.warnf("No directory found for sources of app '{}'", app->Slug);
    out.sources.clear();
  }
  if (!present(out.gitpkg)) return failf("no directory to clean, path used: '{}'", out.gitpkg);
  return out;
}

}  // namespace vn::cmd
