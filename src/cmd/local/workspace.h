// The package workspace on the host: the two roots, the package directories below them, the
// `.vn-cli` workspace directory of a gitpkg directory with its files, the tracked files, the
// checksum file and the status engine. Nothing here talks to the factory or the agent.
//
// Layout: <sources root>/<project slug>/<package name> (the sources clone) and
// <packages root>/<project slug>/<package name> (the gitpkg directory), whose `.vn-cli/` holds
// local_build_config.json, md5sum.json, <project slug>.json and secrets.json. Directories are
// made with mode 0755, the JSON files written with tabs and mode 0600.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "vnapiv1/types.h"

namespace vn::cmd {

inline constexpr const char* kWorkspaceDir = ".vn-cli";
inline constexpr const char* kLocalBuildConfigFile = "local_build_config.json";
inline constexpr const char* kMd5SumFile = "md5sum.json";
inline constexpr const char* kSecretsFile = "secrets.json";
inline constexpr const char* kOriginFilesDir = "origin-files";

// The local build configuration of one package, in .vn-cli/local_build_config.json.
struct VNLocalBuildConfig {
  std::string SourcesDir;                  // "sources_dir": the sources root, absolute
  std::string PackagesDir;                 // "packages_dir": the packages root, absolute
  std::string Branch;                      // "branch": empty = the application's default branch
  std::string AppPkgName;                  // "app_pkg_name"
  std::string AppSlug;                     // "app_slug"
  std::string ProjectSlug;                 // "project_slug": slug of the parent project
  vnapiv1::List<std::string> DistrosList;  // "distros_list": distribution slugs
  vnapiv1::List<std::string> ArchsList;    // "archs_list": architecture identifiers
};
VN_RECORD(VNLocalBuildConfig);

// Writes the configuration (tabs, mode 0600); an empty list is written as null.
Error saveLocalBuildConfig(const std::string& path, VNLocalBuildConfig cfg);

// ---- Roots and package directories -------------------------------------------------------

// Whether path is root itself or lies below it ("/a/b-old" is not below "/a/b"). Both clean.
bool isPathInside(std::string_view path, std::string_view root);

// A project slug or package name about to become a directory name: refused when empty, "." or
// "..", or when it holds "/" or NUL, with an error naming what it is ("project slug", ...).
Error checkPathElement(std::string_view what, std::string_view name);

// "sourcesdir" or "pkgsdir": the factory record's value (record of the `serveralias` alias in
// access_token.json, which must exist) when not empty, else the setting of that key; then
// made absolute ("~" expanded). An empty value is refused rather than read as the working
// directory.
Result<std::string> getCustomBuildsDirs(const std::string& key);

// Both roots, with subPath joined to each when not empty, absolute. The packages path must
// exist; the sources path only when there is no subPath (a package may have no sources yet).
struct BuildDirs {
  std::string sources;
  std::string packages;
};
Result<BuildDirs> getAndChecksBuildDirs(const std::string& subPath);

// Whether path is a package directory: <root>/<project>/<package> exactly, on a side that is
// accepted.
Result<bool> checkIfInLocalBuildDir(const std::string& path, bool acceptPackages, bool acceptSources);

// The gitpkg directory of the package directory path: path itself on the packages side, the
// same place below the packages root on the sources side; empty when path is no package
// directory of either side.
Result<std::string> gitpkgDirOfPackageDir(const std::string& path);

// ---- Workspace files ---------------------------------------------------------------------

// Where the configuration lives for path (a gitpkg directory or its .vn-cli), and what it
// holds. A missing file is an error only when missingIsError; the path is always given back.
struct LocalBuildConfigAt {
  std::string path;
  VNLocalBuildConfig cfg;
};
Result<LocalBuildConfigAt> getLocalBuildConfig(const std::string& path, bool missingIsError);
Result<VNLocalBuildConfig> retrieveOneLocalBldConfig(const std::string& projectSlug, const std::string& packageName);

// Every configuration below the packages root, keyed "<ProjectSlug>/<AppSlug>" (a later one in
// the walk wins). On failure the map read so far comes back with the error.
using LocalBuildConfigs = std::map<std::string, VNLocalBuildConfig>;
std::pair<LocalBuildConfigs, Error> retrieveAllLocalBldConfigs();

// ".vn-cli/secrets.json" when the package has one, else "".
std::string checkSecretFilePath(const std::string& gitpkgDir);

// ---- Tracked files, checksums, status ------------------------------------------------------

// The tree below the gitpkg directory, in lexical order, links not followed: "files" (every
// non-directory), "dirs" (unless filesOnly; the directories, parents first, the gitpkg directory
// itself left out). The workspace (.vn-cli as first element) is never listed.
struct GitpkgListing {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};
Result<GitpkgListing> getLocalGitpkgsFileOrDirsList(const std::string& gitpkgDir, bool filesOnly);

// The tracked files among the absolute file paths, in their order: the package's .gitignore
// (matched on paths relative to the gitpkg directory) and the build leftovers ("results_<pkg>",
// ".zorvik/", "gitsource...", ".velnora/autogen::") are left out. An unusable .gitignore is
// logged and then ignored.
std::vector<std::string> filterNonGitpkgsFiles(const std::vector<std::string>& paths, const std::string& gitpkgDir);

// Rewrites md5sum.json: from the whole tree when relPaths is empty, else only the entries of
// those paths (a path no longer tracked loses its entry). Nothing is written on any error.
Error updateOrCreateMD5SumFile(const std::string& gitpkgDir, const std::vector<std::string>& relPaths);

// Compares the tree with md5sum.json. Lists hold relative paths: deleted and modified in key
// order, added in the walk's order. With print, one red line per change (deleted and modified
// before added), or the green "clean" line.
struct GitpkgStatus {
  bool clean = false;
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> deleted;
};
Result<GitpkgStatus> checkGitpkgsStatus(const std::string& gitpkgDir, bool print, bool missingIsClean);

}  // namespace vn::cmd
