// The `images` command tree and its completion providers. The build, test, local build and
// release commands of the group join the tree with their handlers.
#include "cmd/admin/admin.h"
#include "cmd/applications/applications.h"
#include "cmd/applications/texts.h"
#include "cmd/boards/boards.h"
#include "cmd/images/images.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"
#include "cmd/state.h"
#include "cmd/testruns/testruns.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Declares the `images` commands and supplies their shell completions. initImagesCmd is the entry
// point: it creates the group, adds the commands one by one and calls addBuildCmds and addTestCmds
// for the two sub-trees. Each command gets a record with its handler, needs and optional pre-run
// step, and its flags are then attached through the returned reference. Handlers are only
// registered here and run later. The completion providers answer through noFiles, which adds the
// directive that keeps the shell from offering file names, and they turn a factory failure into an
// empty answer.
cli::Completions noFiles(std::vector<std::string> values = {}) { return {std::move(values), cli::CompNoFileComp}; }

// Help texts of the flags `images add` and `images update` share.
constexpr const char* kHelpName = "[Mandatory] Name of the image to create";
// Used by both `add` and `update`, which each hide the flag from their help.
constexpr const char* kHelpSecurity = "[Optional] Security model of the image";
constexpr const char* kHelpKsURL =
    "[Optional] URL to the repository containing the kickstart file, needed to build the image";
constexpr const char* kHelpKsBranch =
    "[Optional] Select the branch, or the reference, of the git repository containing the kickstart file";
constexpr const char* kHelpKsFile = "[Optional] Relative path to the kickstart file in the git repository";
constexpr const char* kHelpProject =
    "[Mandatory] ID of the project linked to the image, the project repo is added at the image build";
// One text for two flag types: `add` declares the flag as a boolean, `update` as a string.
constexpr const char* kHelpIgnoreSbom =
    "[Optional] When set, vn-cli doesn't consider the whole image build as failed when only SBOM or VEX build is "
    "failed";
constexpr const char* kHelpAutoTest =
    "[Optional] Define if CI tests are automatically started after a successful build";
constexpr const char* kHelpBuildType = "[Optional] Image build type (mkosi or anaconda)";
constexpr const char* kHelpDownloadURL = "[Optional] URL where the image can be downloaded";

// The mkosi flags, with the default of the command's mode (empty, or the update sentinel).
void addMkosiFlags(cli::Command& c, const std::string& text, const std::vector<std::string>& list) {
  // Must stay a reference, because flags added to a copy would never reach the command.
  auto& f = c.flags();
  f.String("mkosi-url", "", text,
           "[Optional] URL to the repository containing the mkosi configuration file, needed to build the image");
  f.String("mkosi-branch", "", text,
           "[Optional] Select the branch, or the reference, of the git repository containing the mkosi configuration "
           "file");
  f.String("mkosi-file", "", text, "[Optional] Relative path to the mkosi configuration file in the git repository");
  // The list flags have their own default, since the sentinel has to be wrapped: `add` passes an
  // empty list, and `update` a list whose single element is kKeepCurrentValue.
  f.StringSlice("mkosi-profiles", "", list,
                "[Optional] Comma separated list of profiles/flavours for the image (ex: smack,core,minimal)");
  f.StringSlice("mkosi-env", "", list,
                "[Optional] Comma separated list of environment variables to set for the image build");
  f.StringSlice("mkosi-pkgs", "", list,
                "[Optional] Comma separated list of packages to add in the image during the build, on the fly");
}

constexpr const char* kHelpComment = "[Optional] Additional information to save with the build data";
constexpr const char* kHelpForceImg = "[Optional] Force the ID given as command line argument to be an image ID";

// `images build` and the `builds` sub-group, their texts from the templates the applications
// group shares.
void addBuildCmds(cli::Command& img) {
  const ObjectWords& words = imageWords();
  // Asks for events and sets a pre-run step because buildImage goes on to monitor the build it has
  // started.
  auto& build = addWithTexts(img, buildTexts(words),
                             {.aliases = {"bld"},
                              .run = buildImage,
                              .needs = need::completeArgs | need::events,
                              .preRun = initEventBuildAndImage,
                              .completeArgs = getListImagesAsTab});
  // buildImage reads this flag by name through x.text, so the two spellings must stay equal.
  build.flags().String("comment", "c", "", kHelpComment);

  // The group gets an empty record and so has no handler of its own; it only holds the verbs added
  // below.
  auto& builds = addWithTexts(img, buildsGroupTexts(words), {});
  // Adds one verb under `builds` and returns it so that flags can follow. The events argument
  // decides two things together: the events need and the pre-run step. For instance, `vex` passes
  // true and gets both, while `list` leaves it false and gets argument completion with an empty
  // pre-run handler. A new verb that monitors a build has to pass true.
  auto row = [&](const std::string& verb, std::vector<std::string> aliases, Handler run, bool events = false,
                 bool hidden = false) -> cli::Command& {
    return addWithTexts(builds, buildsTexts(words, verb),
                        {.aliases = std::move(aliases),
                         .run = std::move(run),
                         .needs = events ? need::completeArgs | need::events : need::completeArgs,
                         .preRun = events ? Handler(initEventBuildAndImage) : Handler(),
                         .completeArgs = getListImagesAsTab,
                         .hidden = hidden});
  };
  // The name has to match kForceImg, which the build handlers pass on when they look for the build
  // number.
  auto force = [](cli::Command& c) { c.flags().Bool("force-img", "f", false, kHelpForceImg); };
  // Shared by `logs` and `download`, the two verbs that write files, with the current directory as
  // the default.
  auto directory = [](cli::Command& c) {
    c.flags().String("directory", "d", "./", "Path to the download target directory");
  };

  // Gets no force flag, as buildsListImage works from an image and hands over no flag name for a
  // build number.
  addVerbose(row("list", {"ls"}, buildsListImage));
  auto& get = row("get", {}, imgBuildsGetAndDisplay);
  addVerbose(get);
  force(get);
  force(row("cancel", {}, buildCancelImage));
  auto& logs = row("logs", {}, buildGetLogsImage);
  force(logs);
  directory(logs);
  logs.flags().Bool("zip", "z", false, "Request to archive the logs into a zip file");
  // The admin check is evaluated while the tree is being built, not when the command runs. Its
  // negation is the hidden argument, so the verb is listed only for an admin of some factory.
  auto& sbom = row("sbom", {}, buildSBOMImage, true, !isAdminOnAnyFactory());
  force(sbom);
  // `sbom` and `vex` both need this flag, since buildImageReport reads the comment whichever
  // report is asked for.
  sbom.flags().String("comment", "c", "", kHelpComment);
  // Events are on, as for `sbom`, because both verbs end in the build monitor. The hidden argument
  // keeps its default of false, so this one is listed for everybody.
  auto& vex = row("vex", {}, buildVEXImage, true);
  force(vex);
  vex.flags().String("comment", "c", "", kHelpComment);
  auto& download = row("download", {}, buildDownloadImage);
  force(download);
  directory(download);
}

// `images test` and the `tests` sub-group: the shared test handlers, which read the kind of
// object from the group's word.
void addTestCmds(cli::Command& img) {
  const ObjectWords& words = imageWords();
  const char* pkgHelp = "[Optional] Name of the package to use to test the image";
  const char* modelHelp = "[Optional] Board model (D.U.T.) to use for the test";
  const char* timeoutHelp = "[Optional] Time-out, in minute, for the tests";
  const char* tagHelp = "[Optional] Tag(s) used by the factory to choose the board (can be used several times)";
  // Declared again because the lambda in addBuildCmds is local to that function; the name and
  // shorthand are the same in both.
  auto force = [](cli::Command& c) { c.flags().Bool("force-img", "f", false, kHelpForceImg); };
  // The settings that `test` and `set-default-settings` have in common, kept in one place so that
  // both accept the same names and defaults. The time-out is in minutes and is 5 when not given.
  auto settingsFlags = [&](cli::Command& c) {
    c.flags().String("pkg-name-for-test", "p", "", pkgHelp);
    c.flags().String("board-model", "b", "", modelHelp);
    c.flags().Int("time-out", "", 5, timeoutHelp);
  };
  // Refers by name to flags that settingsFlags declares, so both callers run settingsFlags first.
  auto settingsCompletions = [](cli::Command& c) {
    completeFlag(c, "pkg-name-for-test", getListAppsAsTab);
    completeFlag(c, "board-model", getListRTMBoardModelsAsTab);
  };

  // Needs flag completion on top of argument completion, as the package and board model values are
  // completed by providers too.
  auto& tst = addWithTexts(img, testTexts(words),
                           {.aliases = {"tst"},
                            .run = testGeneric,
                            .needs = need::completeArgs | need::completeFlags | need::events,
                            .preRun = initEventTests,
                            .completeArgs = getListImagesAsTab});
  force(tst);
  addVerbose(tst);
  tst.flags().String("comment", "c", "", "[Optional] Additional information to save with the test data");
  settingsFlags(tst);
  tst.flags().Bool("progress", "", false, "[Optional] Request vn-cli to display the progress events");
  // A slice flag gathers its values, so repeating `--tag` adds tags instead of replacing the
  // previous one.
  tst.flags().StringSlice("tag", "t", {}, tagHelp);
  settingsCompletions(tst);

  auto& tests = addWithTexts(img, testsGroupTexts(words), {});
  // Simpler than its namesake for builds: these verbs ask for argument completion only, with
  // neither events nor a pre-run step. A verb that needs more has to be added directly, as
  // `set-default-settings` is below.
  auto row = [&](const std::string& verb, std::vector<std::string> aliases, Handler run) -> cli::Command& {
    return addWithTexts(tests, testsTexts(words, verb),
                        {.aliases = std::move(aliases),
                         .run = std::move(run),
                         .needs = need::completeArgs,
                         .completeArgs = getListImagesAsTab});
  };
  addVerbose(row("list", {"ls"}, testsListGeneric));
  auto& get = row("get", {}, testsGetGeneric);
  addVerbose(get);
  force(get);
  auto& logs = row("logs", {}, testGetLogsGeneric);
  force(logs);
  logs.flags().String("directory", "d", "./", "Path to the download target directory");
  logs.flags().Bool("zip", "z", false, "Request to archive the logs into a zip file");
  force(row("cancel", {}, testCancelGeneric));
  // Like `list`, this verb has no force flag. The `last` count defaults to 0 and, as its help
  // says, matters only with verbose output.
  auto& stats = row("stats", {"sts"}, testStatsImage);
  stats.flags().Int("last", "", 0, "[Optional] Number of last tests to display if verbose is enabled");
  addVerbose(stats);

  // Does not go through row, because it also needs flag completion, events and the initEventImages
  // pre-run step.
  auto& sds = addWithTexts(tests, testsTexts(words, "set-default-settings"),
                           {.aliases = {"sds"},
                            .run = setImgTestsSettings,
                            .needs = need::completeArgs | need::completeFlags | need::events,
                            .preRun = initEventImages,
                            .completeArgs = getListImagesAsTab});
  force(sds);
  settingsFlags(sds);
  // Declared apart from settingsFlags, so a change to the tag flag has to be made here and on
  // `test`.
  sds.flags().StringSlice("tag", "t", {}, tagHelp);
  settingsCompletions(sds);
}

}  // namespace

// ---- Completion providers ----------------------------------------------------------------------

cli::Completions getListImagesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  auto api = factoryAPI();
  // With no factory to ask, completion offers nothing and reports no error, which would otherwise
  // land in the middle of the user's prompt.
  if (!api) return noFiles();
  VNImages all;
  // Asks for the same two types as image identification does, with an empty filter, so the slugs
  // offered belong to images that a command can then look up.
  if (Error e = (*api)->ImagesListGetOfTypes(all, "", {VNProjectTypeStandard, VNProjectTypeExternal}, "")) {
    return noFiles();
  }
  std::vector<std::string> slugs;
  slugs.reserve(all.Images.size());
  // The slugs are moved out, which is fine because the image list is dropped when the function
  // returns.
  for (auto& i : all.Images) slugs.push_back(std::move(i.Slug));
  return noFiles(std::move(slugs));
}

cli::Completions getSecuModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  // A fixed list that needs no factory. Its first value is also the default of the security flag
  // in `images add`.
  return noFiles({"smack", "selinux"});
}

cli::Completions getImageBuildTypesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  // The values come from imageBuildTypes, so this provider holds no list of its own to keep in
  // step.
  return noFiles(imageBuildTypes());
}

// ---- Tree --------------------------------------------------------------------------------------

void initImagesCmd(cli::Command& root) {
  auto& img = add(root, {.use = "images", .aliases = {"img"}, .shortHelp = "Images commands group"});

  // Takes no image argument, so it asks for flag completion alone.
  auto& list = add(img, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the images from the velnora infrastructure",
                         .run = listImages,
                         .needs = need::completeFlags});
  addVerbose(list);
  // Without the flag, the list covers standard and external images; images of another type have to
  // be asked for by name.
  list.flags().StringSlice("type", "", {VNProjectTypeStandard, VNProjectTypeExternal},
                           "Specify the type of images to display");
  list.flags().String("project", "p", "", "[Optional] ID of the project linked to the image targeted by the command");
  completeFlag(list, "type", getListTypeAsTab);
  completeFlag(list, "project", getFullListPrjsAsTab);

  addVerbose(add(img, {.use = "get <image-ID>",
                       .shortHelp = "Get the properties of an image",
                       .run = getImage,
                       .needs = need::completeArgs,
                       .completeArgs = getListImagesAsTab}));

  // Has no argument completion because the new image is described by flags alone.
  auto& create = add(img, {.use = "add",
                           .aliases = {"a"},
                           .shortHelp = "Create a new image",
                           .run = addImage,
                           .needs = need::completeFlags | need::events,
                           .preRun = initEventImages});
  auto& af = create.flags();
  af.String("name", "n", "", kHelpName);
  af.String("alias", "a", "", "[Optional] Alias for the image name (must be unique)");
  af.String("distribution", "d", "", "[Mandatory] Distribution \"slug\"");
  af.String("arch", "", "", "[Mandatory] Target architecture");
  // Hidden from the help but still given a value, so the handler sees "smack" when the user says
  // nothing.
  af.String("security", "s", "smack", kHelpSecurity).hidden = true;
  af.String("ks-url", "", "", kHelpKsURL);
  af.String("ks-branch", "b", "", kHelpKsBranch);
  af.String("ks-file", "k", "", kHelpKsFile);
  af.String("project", "p", "", kHelpProject);
  // Plain booleans are enough here: a new image has no earlier value to preserve, so a missing
  // flag simply means false.
  af.Bool("ignore-sbom-vex-result", "", false, kHelpIgnoreSbom);
  af.Bool("auto-test", "", false, kHelpAutoTest);
  af.String("build-type", "", VNImageBuildTypeAnaconda, kHelpBuildType);
  // Empty text and an empty list are the defaults for a new image, where `update` passes its
  // sentinel instead.
  addMkosiFlags(create, "", {});
  // These three must be on the command line. The loop relies on the flags having been declared
  // above under exactly these names.
  for (const char* name : {"name", "distribution", "arch"}) requireFlag(create, name);
  completeFlag(create, "arch", getListArchAsTab);
  completeFlag(create, "distribution", getListDistAsTab);
  completeFlag(create, "project", getListPrjsAsTab);
  completeFlag(create, "security", getSecuModelsAsTab);
  completeFlag(create, "build-type", getImageBuildTypesAsTab);

  auto& update = add(img, {.use = "update <image-ID>",
                           .aliases = {"upd"},
                           .shortHelp = "Update an image settings",
                           .run = updateImage,
                           .needs = need::completeArgs | need::events,
                           .preRun = initEventImages,
                           .completeArgs = getListImagesAsTab});
  auto& uf = update.flags();
  // Each setting below defaults to kKeepCurrentValue instead of empty text, so that the handler
  // can tell an untouched flag from one deliberately set to nothing. With `--ks-file ""` the value
  // is empty, and without the flag it is the sentinel. A new setting added here needs the same
  // default. Distribution, architecture and alias have no flag, so this command offers no way to
  // change them.
  uf.String("name", "n", kKeepCurrentValue, kHelpName);
  uf.String("security", "s", kKeepCurrentValue, kHelpSecurity).hidden = true;
  uf.String("ks-url", "", kKeepCurrentValue, kHelpKsURL);
  uf.String("ks-branch", "b", kKeepCurrentValue, kHelpKsBranch);
  uf.String("ks-file", "k", kKeepCurrentValue, kHelpKsFile);
  uf.String("project", "p", kKeepCurrentValue, kHelpProject);
  // Exists on `update` only, and is left out of its help.
  uf.String("download-url", "u", kKeepCurrentValue, kHelpDownloadURL).hidden = true;
  // Text here, although `add` uses a boolean: true and false leave no third value for "unchanged".
  // The same holds for `auto-test` below.
  uf.String("ignore-sbom-vex-result", "", kKeepCurrentValue, kHelpIgnoreSbom);
  uf.String("auto-test", "", kKeepCurrentValue, kHelpAutoTest);
  uf.String("build-type", "", kKeepCurrentValue, kHelpBuildType);
  // The braces build a list with the sentinel as its one element, so an untouched list flag is not
  // mistaken for an emptied one.
  addMkosiFlags(update, kKeepCurrentValue, {kKeepCurrentValue});
  completeFlag(update, "project", getListPrjsAsTab);
  completeFlag(update, "security", getSecuModelsAsTab);
  completeFlag(update, "build-type", getImageBuildTypesAsTab);

  // addForce works on the command that add returns, so the force option belongs to `delete` alone
  // and not to the group.
  addForce(add(img, {.use = "delete <image-ID>",
                     .aliases = {"del"},
                     .shortHelp = "Delete an image",
                     .run = deleteImage,
                     .needs = need::completeArgs | need::events,
                     .preRun = initEventImages,
                     .completeArgs = getListImagesAsTab}));

  // The only command declared in this function that needs the local builder. It does not ask for
  // events in its needs, and it has its own pre-run step, initEventsVNLAD.
  auto& local = add(img, {.use = "localbuild <image-ID>",
                          .aliases = {"lclbld"},
                          .shortHelp = "Start building a velnora image locally",
                          .longHelp = "Start building a velnora image locally.\nAn object \"image\" needs to have been "
                                      "created in the backend with all the rights parameters (cf. 'vn-cli images add "
                                      "--help').\nA local kickstart file can be specified through the "
                                      "'--local-kickstart' flag.",
                          .run = localBuildImage,
                          .needs = need::completeArgs | need::localBuilder,
                          .preRun = initEventsVNLAD,
                          .completeArgs = getListImagesAsTab});
  local.flags().String("local-kickstart", "", "",
                       "[Optional] Gives the path to a local kickstart file to use to build the image");
  // No disk has a size of -1, so the default can be told apart from a size the user gave.
  local.flags().Int("size", "s", -1, "[Optional] Specify the disk device size in gigabytes");

  addBuildCmds(img);
  addTestCmds(img);

  // Uses its own pre-run step, initEventReleaseImage, where the commands that create, change or
  // delete an image use initEventImages.
  auto& release = add(img, {.use = "release <image-id>",
                            .aliases = {"rls"},
                            .shortHelp = "Release a velnora image in the velnora factory",
                            .longHelp = "Release a velnora image in the velnora factory.\nThe image needs to have at "
                                        "least on successful build in order to release it. If no build ID is "
                                        "specified, the latest image build is used.\nThe release can be done only for "
                                        "the current members or for a larger audience.\nIf you want to define another "
                                        "audience, use the '--team', '--user' or '--all-users' flags.",
                            .run = releaseImage,
                            .needs = need::completeArgs | need::completeFlags | need::events,
                            .preRun = initEventReleaseImage,
                            .completeArgs = getListImagesAsTab});
  release.flags().String("name", "n", "", "[Optional] Image release name");
  release.flags().String("distribution", "", "", "[Mandatory] Targeted distribution for the release");
  release.flags().String("version", "v", "", "[Mandatory] Version of the release");
  // Distribution and version have empty defaults, so they are made required to stop the command
  // before its handler runs without them.
  requireFlag(release, "distribution");
  requireFlag(release, "version");
  completeFlag(release, "distribution", getListDistAsTab);
}

}  // namespace vn::cmd
