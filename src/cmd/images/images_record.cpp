// The image record that `images add`, `images update` and `admin import-image` send, built from
// their flags, and the warning about mkosi settings given to a factory that predates them.
#include <algorithm>

#include <fmt/format.h>

#include "cmd/images/images.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "core/strings.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The factory version from which images can be built with mkosi.
constexpr const char* kMkosiMinVersion = "1.11.0";
constexpr const char* kMkosiWarning =
    "It seems that you are trying to use the 'mkosi' build method for your image, however this method is not "
    "available on this factory";

// The flags that only matter to an mkosi build.
const std::vector<std::string> kMkosiFlags{"mkosi-url",      "mkosi-branch", "mkosi-file",
                                           "mkosi-profiles", "mkosi-env",    "mkosi-pkgs"};

// The comparison is on the whole string, so empty text is not the sentinel: it is a real value,
// and on update it clears the field.
bool isKeep(const std::string& v) { return v == kKeepCurrentValue; }
// One sentinel anywhere keeps the whole old list: the sentinel next to "a" leaves the field as it
// was and drops "a".
bool isKeep(const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), kKeepCurrentValue) != v.end(); }

// Writes `value` into `key`: always when creating, else unless it holds the sentinel.
template <class T>
void put(bool create, T& key, const T& value) {
  if (create || !isKeep(value)) key = value;
}

// A distribution is a factory project; its list record is enough.
Result<VNProjectFull> resolveProject(const std::string& identifier) {
  return getProjectFromIdentifier(identifier, false);
}

}  // namespace

// The static is built on the first call and lives until exit, so callers may hold the reference.
// prepareImageStruct both checks against this list and prints it in its error.
const std::vector<std::string>& imageBuildTypes() {
  static const std::vector<std::string> types{VNImageBuildTypeAnaconda, VNImageBuildTypeMkosi, "none"};
  return types;
}

std::string imageForLog(const VNImageFull& image) {
  // Works on a copy, so the access tokens stay out of the logged text while the caller's record
  // keeps them.
  VNImageFull shown = image;
  shown.ImageAccessTokens.reset();
  return toJsonText(shown);
}

// Fills image from the flags in three modes: create, update (neither bool set) and import, which
// can be combined with create. The mode decides which flags are read, and the first one that
// cannot be read ends the call with its error.
Error prepareImageStruct(cli::Command& c, VNImageFull& image, bool create, bool import) {
  const bool update = !create && !import;
  auto& log = state().cliLogger;

  auto name = textFlag(c, "name");
  if (!name) return name.error();
  if (create && name->empty()) {
    log.error("empty name for image during creation");
    return Error("please provide a name for your image");
  }

  std::string alias;
  if (create) {
    auto v = textFlag(c, "alias");
    if (!v) return v.error();
    alias = std::move(*v);
  }

  // Outside create the sentinel stays in place, so the lookup below is skipped and the image's
  // distribution is left alone.
  std::string distribution = kKeepCurrentValue;
  if (create) {
    auto v = textFlag(c, "distribution");
    if (!v) return v.error();
    distribution = std::move(*v);
  }
  std::optional<VNProjectFull> distro;
  if (!isKeep(distribution)) {
    auto found = resolveProject(distribution);
    if (!found) return found.error();
    distro = std::move(*found);
  }

  std::string arch = kKeepCurrentValue;
  if (create) {
    auto v = textFlag(c, "arch");
    if (!v) return v.error();
    arch = std::move(*v);
  }

  struct TextKey {
    const char* flag;
    std::string VNImage::*key;
  };
  // Read in this order, whatever the mode; written in step with the mode's rules below.
  const std::vector<TextKey> texts{
      {"security", &VNImage::SecurityModel},      {"ks-url", &VNImage::KickURL},
      {"ks-file", &VNImage::KickstartRelPath},    {"mkosi-url", &VNImage::MkosiGitUrl},
      {"mkosi-branch", &VNImage::MkosiReference}, {"mkosi-file", &VNImage::MkosiConfig},
  };
  // Filled in step with texts, one entry per flag or an early return, so index i means the same
  // flag in both when the writes run.
  std::vector<std::string> textValues;
  for (const auto& t : texts) {
    auto v = textFlag(c, t.flag);
    if (!v) return v.error();
    textValues.push_back(std::move(*v));
  }
  struct ListKey {
    const char* flag;
    List<std::string> VNImage::*key;
  };
  const std::vector<ListKey> lists{
      {"mkosi-profiles", &VNImage::MkosiProfiles},
      {"mkosi-env", &VNImage::MkosiEnvironments},
      {"mkosi-pkgs", &VNImage::MkosiPackages},
  };
  std::vector<std::vector<std::string>> listValues;
  for (const auto& l : lists) {
    auto v = listFlag(c, l.flag);
    if (!v) return v.error();
    listValues.push_back(std::move(*v));
  }

  // An unset optional means the flag is not read in this mode and its field stays as it is,
  // whereas an empty download-url on update clears the URL. Update reads download-url and
  // ks-branch, import reads download-url and version, plain create reads ks-branch alone.
  std::optional<std::string> downloadURL;
  std::optional<std::string> version;
  if (!create || import) {
    auto v = textFlag(c, "download-url");
    if (!v) return v.error();
    downloadURL = std::move(*v);
  }
  if (import) {
    auto v = textFlag(c, "version");
    if (!v) return v.error();
    version = std::move(*v);
  }
  std::optional<std::string> ksBranch;
  if (!import) {
    auto v = textFlag(c, "ks-branch");
    if (!v) return v.error();
    ksBranch = std::move(*v);
  }

  auto project = textFlag(c, "project");
  if (!project) return project.error();

  auto buildType = textFlag(c, "build-type");
  if (!buildType) return buildType.error();
  if (!isKeep(*buildType)) {
    const auto& accepted = imageBuildTypes();
    if (std::find(accepted.begin(), accepted.end(), *buildType) == accepted.end()) {
      return Error::make("the specified build type '{}' is not supported, supported types: {}", *buildType,
                         join(accepted, ", "));
    }
  }

  // Keeps its default value unless a branch below sets it, and is written to the image in every
  // mode. On update the sentinel copies the present parent, while an empty project detaches the
  // image. The sentinel is tested first, or it would be looked up as a project.
  UUID parent;
  if (update && isKeep(*project)) {
    parent = image.Parent.ID;
  } else if (!project->empty()) {
    auto found = resolveProject(*project);
    if (!found) return found.error();
    parent = found->ID;
  }

  // First write to the image: an error before this point leaves the record untouched. The two
  // boolean flags are read after the writes, so when one fails the caller holds a partly changed
  // record.
  put(create, image.Name, *name);
  if (create) {
    image.Slug = alias;
    if (distro) {
      image.DistributionID = distro->ID;
      image.DistributionSlug = distro->Slug;
    }
    image.Architecture = arch;
  }
  for (size_t i = 0; i < texts.size(); ++i) put(create, image.*texts[i].key, textValues[i]);
  for (size_t i = 0; i < lists.size(); ++i) {
    if (create || !isKeep(listValues[i])) image.*lists[i].key = listValues[i];
  }
  put(create, image.ImageBuildType, *buildType);
  if (ksBranch) put(create, image.KickReference, *ksBranch);
  if (downloadURL) put(create, image.URL, *downloadURL);
  // Left empty, the factory gives the image its distribution's version.
  if (version && !version->empty()) image.Version = *version;
  image.Parent.ID = parent;

  if (import) return {};
  const std::string what = "a problem occurred while getting the";
  auto ignore = genericGetBoolFlagValue(c, create, image.IgnoreVexmexResult, "ignore-sbom-vex-result",
                                        fmt::format("{} \"{}\" flag", what, "ignore-sbom-vex-result"));
  if (!ignore) return ignore.error();
  image.IgnoreVexmexResult = *ignore;
  auto autoTests = genericGetBoolFlagValue(c, create, image.AutoTests, "auto-test",
                                           fmt::format("{} \"{}\" flag", what, "auto-test"));
  if (!autoTests) return autoTests.error();
  image.AutoTests = *autoTests;
  return {};
}

// Only warns: a factory that is too old does not make the command fail. Errors come from the
// connection, the version query or reading the flag.
Error displayWarnIfFactoryTooOldForMkosi(cli::Command& c) {
  auto api = factoryAPI();
  if (!api) return api.error();
  // The warning is ours to give, and only when the command line asks for mkosi.
  auto supported = (*api)->IsFeatureSupportedByBCK(kMkosiMinVersion, "", nullptr);
  if (!supported) return supported.error();
  if (*supported) return {};
  auto buildType = c.flags().getString("build-type");
  if (!buildType) return buildType.error();
  // Either the build type or a mkosi flag on the command line counts: an update that gives just
  // mkosi-branch and leaves build-type off still warns.
  const bool asked =
      *buildType == VNImageBuildTypeMkosi ||
      std::any_of(kMkosiFlags.begin(), kMkosiFlags.end(), [&](const std::string& f) { return c.flags().changed(f); });
  if (asked) state().cliLogger.warn(kMkosiWarning);
  return {};
}

}  // namespace vn::cmd
