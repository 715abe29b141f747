// Which package a `local package` command means: from its first argument or, without one, from
// the directory the user stands in; in the factory mode the factory's full record, in the local
// mode the local build configurations below the packages root (no connection at all). Also the
// split of diff/commit words into identifiers and files, the architecture and distribution of a
// local build, and the directories that clean removes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/kit.h"
#include "core/error.h"
#include "vnapiv1/applications.h"

namespace vn::cmd {

// Application identification from the command line (the first argument, narrowed by the
// command's --project), the shape of genericGetAppFromArgs of the applications family; the
// factory mode of getLocalApp calls it with the arguments it settled on and asks for the full
// record.
using AppFromArgsFn =
    std::function<Result<vnapiv1::VNApplicationFull>(cli::Command&, const std::vector<std::string>&, bool full)>;

// The application and project slugs of the package directory the process stands in; two empty
// texts when it stands in none.
Result<std::pair<std::string, std::string>> getAppAndPrjSlugFromLocalBldConfig();

// The application meant by the command. Without arguments it is the package of the current
// directory, and the command's --project is set to its project as if typed. The local mode
// fills only slug, package_name and parent.slug; the factory mode asks fromFactory.
Result<vnapiv1::VNApplicationFull> getLocalApp(Ctx& x, const std::vector<std::string>& args, bool localMode,
                                               const AppFromArgsFn& fromFactory = {});

// getLocalApp and getAndChecksBuildDirs, with their step lines unless quiet. With the package
// sub-path the paths are the package's sources and gitpkg directories, else the two roots.
struct LocalContext {
  std::string sources;
  std::string packages;
  vnapiv1::VNApplicationFull app;
};
Result<LocalContext> getLocalContext(Ctx& x, const std::vector<std::string>& args, bool withSubPath, bool localMode,
                                     bool quiet, const AppFromArgsFn& fromFactory = {});

// "<project slug>/<package name>" of the application, both checked as directory names.
Result<std::string> packageSubPath(const vnapiv1::VNApplicationFull& app);

// Words of diff and commit: inside a gitpkg directory, those naming an existing path there are
// files and the others identifiers; elsewhere all are identifiers and all but the first files.
struct LocalWords {
  std::vector<std::string> identifiers;
  std::vector<std::string> files;
};
Result<LocalWords> filterLocalFilesFromArgs(const std::vector<std::string>& args);

// --arch and --distro checked against the package's configuration.
struct LocalBuildTarget {
  std::string arch;
  std::string distro;  // may be empty
};
Result<LocalBuildTarget> getLocalBuildContext(Ctx& x, const vnapiv1::VNApplicationFull& app);

// The package's sources directory ("" when it is gone) and gitpkg directory (which must exist).
struct PathsToDelete {
  std::string sources;
  std::string gitpkg;
};
Result<PathsToDelete> findPathsToDelete(Ctx& x, const std::vector<std::string>& args);

}  // namespace vn::cmd
