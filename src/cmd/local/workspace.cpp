// Roots, package directories and the local build configurations.
#include "cmd/local/workspace.h"

#include <sys/stat.h>

#include <cerrno>

#include "cmd/connections/connections.h"
#include "cmd/state.h"
#include "utils/files.h"
#include "vnapiv1/codec_impl.h"

// These names are the JSON keys for both reading and writing; renaming one cuts the program off
// from that value in configurations already on disk.
VN_FIELDS_IN(vn::cmd, VNLocalBuildConfig) {
  f("sources_dir", r.SourcesDir);
  f("packages_dir", r.PackagesDir);
  f("branch", r.Branch);
  f("app_pkg_name", r.AppPkgName);
  f("app_slug", r.AppSlug);
  f("project_slug", r.ProjectSlug);
  f("distros_list", r.DistrosList);
  f("archs_list", r.ArchsList);
}

namespace vn::cmd {

namespace {

// What a missing directory reads as, in the file system's words.
Error notExisting(const std::string& path, int err) { return Error::make("stat {}: {}", path, sysErrorText(err)); }

// ENOTDIR counts as missing too: a parent of the path is then not a directory, so the path cannot
// exist.
bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// The "does not exist" error of path, or none (also when it cannot be examined otherwise).
Error mustExist(const std::string& path) {
  struct stat st {};
  // Other failures, such as a refused permission, pass here and surface when the path is used.
  if (::stat(path.c_str(), &st) != 0 && isMissing(errno)) return notExisting(path, errno);
  return {};
}

// Exactly "/<project>/<package>".
bool isTwoElements(std::string_view rest) {
  if (!rest.starts_with('/')) return false;
  rest.remove_prefix(1);
  size_t slash = rest.find('/');
  // "/prj/pkg" passes; "/prj", "/prj/", "//pkg" and "/prj/pkg/sub" do not. Both elements must be
  // non-empty and no third may follow.
  return slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() &&
         rest.find('/', slash + 1) == std::string_view::npos;
}

// What follows root in path, which lies inside it.
std::string_view restAfter(std::string_view path, std::string_view root) {
  // With root "/srv", "/srv/a/b" gives "/a/b". With root "/" the path is kept whole, since cutting
  // one character would take the leading slash that isTwoElements expects.
  return root == "/" ? path : path.substr(root.size());
}

bool isPackageDirOf(std::string_view path, std::string_view root) {
  // The containment test must come first: restAfter cuts by length alone and would give nonsense
  // for a path outside root.
  return isPathInside(path, root) && isTwoElements(restAfter(path, root));
}

Result<VNLocalBuildConfig> decodeConfig(const std::string& path) {
  auto text = utils::readStateFile(path);
  if (!text) return fail(text.error());
  VNLocalBuildConfig cfg;
  if (Error e = vnapiv1::fromJsonText(*text, cfg)) return fail(e);
  return cfg;
}

}  // namespace

Error saveLocalBuildConfig(const std::string& path, VNLocalBuildConfig cfg) {
  // cfg is the function's own copy, so resetting its empty lists does not touch the caller's.
  if (cfg.DistrosList.empty()) cfg.DistrosList.reset();
  if (cfg.ArchsList.empty()) cfg.ArchsList.reset();
  return utils::WriteJsonFile(path, vnapiv1::toJson(cfg));
}

// Works by whole elements: with root "/pk", "/pk/a" is inside and "/pk2/a" is not, because the
// character after the prefix must be a slash. The root counts as inside itself. Apart from "/",
// root must have no trailing slash.
bool isPathInside(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

Error checkPathElement(std::string_view what, std::string_view name) {
  if (name.empty()) return Error::make("the {} is empty, it cannot name a directory", what);
  // A slash would add a level, "." and ".." would name another directory, and a NUL would cut the
  // path short in system calls.
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    std::string shown(name);
    // The NULs are replaced in the message, where they could cut the text short as well.
    for (char& c : shown)
      if (c == '\0') c = '?';
    return Error::make("the {} \"{}\" cannot be used as a directory name", what, shown);
  }
  return {};
}

Result<std::string> getCustomBuildsDirs(const std::string& key) {
  State& st = state();
  VNCLIConnection rec;
  if (Error e = getConnectionParams(st.settings.getString("serveralias"), kFactoryConnFile, rec)) return fail(e);
  // The connection record of the current server alias comes before the general setting. The key is
  // expected to be "sourcesdir" or "pkgsdir"; another one takes nothing from the record.
  std::string value = key == "sourcesdir" ? rec.SourcesDir : key == "pkgsdir" ? rec.PkgsDir : std::string();
  if (value.empty()) value = st.settings.getString(key);
  // An empty root would be the working directory, and every package path would land there.
  if (value.empty())
    return failf("the \"{}\" directory path is not set", key == "sourcesdir" ? "gitsources/" : "gitpkgs/");
  return utils::SanitizePath(value);
}

Result<BuildDirs> getAndChecksBuildDirs(const std::string& subPath) {
  auto sources = getCustomBuildsDirs("sourcesdir");
  if (!sources) return fail(sources.error());
  auto packages = getCustomBuildsDirs("pkgsdir");
  if (!packages) return fail(packages.error());
  BuildDirs d;
  if (subPath.empty()) {
    d = {*sources, *packages};
  } else {
    auto s = utils::SanitizePath(*sources + "/" + subPath);
    if (!s) return fail(s.error());
    auto p = utils::SanitizePath(*packages + "/" + subPath);
    if (!p) return fail(p.error());
    d = {*s, *p};
  }
  // The packages directory must exist in both cases. The sources directory is required only when
  // the roots are asked for, so a package whose sources are gone still gets its paths.
  if (Error e = mustExist(d.packages)) return fail(e);
  if (subPath.empty()) {
    if (Error e = mustExist(d.sources)) return fail(e);
  }
  return d;
}

// True only for the package directory itself, two levels below a root; its subdirectories and the
// project directory give false. Missing roots are an error, not false.
Result<bool> checkIfInLocalBuildDir(const std::string& path, bool acceptPackages, bool acceptSources) {
  auto roots = getAndChecksBuildDirs("");
  if (!roots) return fail(roots.error());
  std::string p = utils::cleanPath(path);
  return (acceptPackages && isPackageDirOf(p, roots->packages)) || (acceptSources && isPackageDirOf(p, roots->sources));
}

Result<std::string> gitpkgDirOfPackageDir(const std::string& path) {
  auto roots = getAndChecksBuildDirs("");
  if (!roots) return fail(roots.error());
  std::string p = utils::cleanPath(path);
  if (isPackageDirOf(p, roots->packages)) return p;
  // Roots of any names: the sources root is swapped for the packages root, element-wise.
  if (isPackageDirOf(p, roots->sources))
    return utils::cleanPath(roots->packages + std::string(restAfter(p, roots->sources)));
  // An empty text, not an error, says that path is no package directory in either tree; callers
  // have to test for it.
  return std::string();
}

// Accepts either the package directory or its workspace directory and finds the same file from
// both.
Result<LocalBuildConfigAt> getLocalBuildConfig(const std::string& path, bool missingIsError) {
  std::string ws = utils::cleanPath(path);
  std::string_view last = ws;
  if (size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  // Only the workspace directory itself: a package whose name merely holds ".vn-cli" keeps its
  // configuration in its own workspace like any other.
  if (last != kWorkspaceDir) ws += std::string("/") + kWorkspaceDir;
  LocalBuildConfigAt out;
  out.path = ws + "/" + kLocalBuildConfigFile;

  State& st = state();
  struct stat sb {};
  if (::stat(out.path.c_str(), &sb) != 0) {
    // Saved before the logging below, since later calls may overwrite errno.
    int err = errno;
    if (!isMissing(err)) return fail(Error::make("stat {}: {}", out.path, sysErrorText(err)));
    st.cliLogger.debug("[FETCH] 'local_build_config.json' does not exist, nothing to retrieve");
    if (missingIsError) return fail(notExisting(out.path, err));
    // The path is filled in although cfg keeps its defaults, so the caller knows where the
    // configuration would belong.
    return out;
  }
  st.cliLogger.debugf("[FETCH] Retrieving local config from: {}", out.path);
  auto cfg = decodeConfig(out.path);
  if (!cfg) return fail(cfg.error());
  out.cfg = std::move(*cfg);
  return out;
}

// Goes straight to the file by its directory names, without a walk. It needs the package name,
// whereas retrieveAllLocalBldConfigs keys its map by the application slug.
Result<VNLocalBuildConfig> retrieveOneLocalBldConfig(const std::string& projectSlug, const std::string& packageName) {
  if (Error e = checkPathElement("project slug", projectSlug)) return fail(e);
  if (Error e = checkPathElement("package name", packageName)) return fail(e);
  auto packages = getCustomBuildsDirs("pkgsdir");
  if (!packages) return fail(packages.error());
  return decodeConfig(*packages + "/" + projectSlug + "/" + packageName + "/" + kWorkspaceDir + "/" +
                      kLocalBuildConfigFile);
}

std::pair<LocalBuildConfigs, Error> retrieveAllLocalBldConfigs() {
  LocalBuildConfigs all;
  auto roots = getAndChecksBuildDirs("");
  if (!roots) return {std::move(all), roots.error()};
  // Searches the whole packages tree by file name, at whatever depth. The first configuration that
  // cannot be decoded stops the walk, and what was gathered until then is returned beside the
  // error.
  Error e = utils::walkTree(roots->packages, [&](const utils::WalkEntry& en) -> Error {
    if (S_ISDIR(en.st.st_mode)) return {};
    std::string_view name = en.path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name != kLocalBuildConfigFile) return {};
    auto cfg = decodeConfig(en.path);
    if (!cfg) return cfg.error();
    // The key is built before the assignment moves cfg's contents away. If two configurations
    // share project and slug, the one met later replaces the earlier.
    all[cfg->ProjectSlug + "/" + cfg->AppSlug] = std::move(*cfg);
    return {};
  });
  return {std::move(all), e};
}

// The result is relative to gitpkgDir, not to the working directory, and empty when the file
// cannot be examined for whatever reason.
std::string checkSecretFilePath(const std::string& gitpkgDir) {
  const std::string rel = std::string(kWorkspaceDir) + "/" + kSecretsFile;
  struct stat st {};
  return ::stat((gitpkgDir + "/" + rel).c_str(), &st) == 0 ? rel : std::string();
}

}  // namespace vn::cmd
