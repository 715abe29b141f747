// The `images` group: identification of images, the image record built from the flags of
// `images add`, `images update` and `admin import-image`, the group's event subscriptions and
// completions, the list, get, add, update and delete commands and the image displays.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// Attaches `images` and its commands to the root.
void initImagesCmd(cli::Command& root);

// ---- Identification ----------------------------------------------------------------------------

// One image of the types standard or external, by UUID, short UUID, slug-UUID (a direct read,
// redirects followed; its failure is not reported), then by slug, then by name (each attempt
// judged on its own matches). Without `full` an image found by a list carries only the list
// entry's fields; the direct read always gives the full record.
Result<vnapiv1::VNImageFull> getImgFromIdentifier(const std::string& identifier, bool full);
// The image named by the first positional argument ("An image ID is required for the wanted
// operation, please provide one" when it is missing or empty).
Result<vnapiv1::VNImageFull> genericGetImgFromArgs(const std::vector<std::string>& args, bool full);
// The UUID of the image of the command line, or the nil UUID with the error: the callback the
// build and test commands of the group are given.
std::pair<UUID, Error> getImgUUIDCallBack(cli::Command& c, const std::vector<std::string>& args);

// ---- Record from the flags ---------------------------------------------------------------------

// The build types the factory accepts, in the order the messages and completions give them.
const std::vector<std::string>& imageBuildTypes();
// Fills `image` from the flags of `c`: create && !import is `images add` (a new record),
// !create && !import is `images update` (the current full record; a flag holding the update
// sentinel keeps the stored value), create && import is `admin import-image`. Distribution and
// project are resolved as projects. Nothing is sent; the first failure is returned.
Error prepareImageStruct(cli::Command& c, vnapiv1::VNImageFull& image, bool create, bool import);
// Logs a warning when the factory predates mkosi image builds and the command line asks for
// them (`--build-type mkosi`, or an mkosi flag typed); fails only when the factory's version
// cannot be read.
Error displayWarnIfFactoryTooOldForMkosi(cli::Command& c);
// The record as the debug log shows it: its access tokens left out.
std::string imageForLog(const vnapiv1::VNImageFull& image);

// ---- Events ------------------------------------------------------------------------------------

// Own pre-run of the commands that wait for image events: "event:image-add",
// "event:image-delete", "event:image-state-change" (nothing with `nonblocking`).
Error initEventImages(Ctx& x);
// The same, then (only when those succeeded) "event:image-build-info" and
// "event:image-build-subtask-info".
Error initEventBuildAndImage(Ctx& x);
// The image events, then "event:release-image-state-change".
Error initEventReleaseImage(Ctx& x);

// ---- Handlers ----------------------------------------------------------------------------------

Error listImages(Ctx& x);
Error getImage(Ctx& x);
Error addImage(Ctx& x);
Error updateImage(Ctx& x);
Error deleteImage(Ctx& x);

// ---- Builds on the factory ---------------------------------------------------------------------

// `images build`: the request with --comment, then the live monitor on the started builds.
Error buildImage(Ctx& x);
// The `builds` sub-group: the shared build handlers with the image kind, --force-img and
// getImgUUIDCallBack.
Error buildsListImage(Ctx& x);
Error imgBuildsGetAndDisplay(Ctx& x);
Error buildCancelImage(Ctx& x);
Error buildGetLogsImage(Ctx& x);
Error buildDownloadImage(Ctx& x);
Error buildSBOMImage(Ctx& x);
Error buildVEXImage(Ctx& x);
// Asks for a report ("SBOM" or "VEX") of the build the command line names, sent to the image
// the build belongs to, then follows that build with the monitor.
Error buildImageReport(const std::string& kind, Ctx& x);

// ---- Test runs ---------------------------------------------------------------------------------

// `images tests stats`: the image's entry in its parent project's test statistics.
Error testStatsImage(Ctx& x);
// `images tests set-default-settings`: the settings of the flags stored in tests_conf (the
// whole record sent), then waitForEndOfImgUpdate.
Error setImgTestsSettings(Ctx& x);
// The step line of the update, then (unless nonblocking) the wait for the image's state change,
// an error event about the image (by UUID, or by `name`) ending it with "[KO]".
Error waitForEndOfImgUpdate(Ctx& x, const std::string& name, const UUID& image);

// ---- Local build -------------------------------------------------------------------------------

// `images localbuild`: the image built by zorvik inside the local-builder agent, in
// <packages root>/image_localbuild_<slug>, its output relayed to the terminal.
Error localBuildImage(Ctx& x);
// The absolute path of the local kickstart (empty when none is given), or why the image cannot
// be built locally.
Result<std::string> checkImageParametersForBuild(const vnapiv1::VNImageFull& image, const std::string& localKickstart);
// Empties and re-creates the host build directory (with the local kickstart copied into it);
// returns its path.
Result<std::string> setUpLocalImageBuildDir(const vnapiv1::VNImageFull& image, const std::string& localKickstart);
// Starts the build in the agent and relays it; the build's result.
Error runLocalImageBuild(const vnapiv1::VNImageFull& image, const std::string& hostBuildDir,
                         const std::string& kickstartName, long long size);
// The command line the agent runs for the build.
std::string localImageBuildCmdLine(const vnapiv1::VNImageFull& image, const std::string& agentBuildDir,
                                   const std::string& kickstartName, long long size);
// The host packages root (absolute; it must exist).
Result<std::string> getFullGitpkgsDirPath();

// ---- Completion providers ----------------------------------------------------------------------

// Slugs of every image of the types standard and external, in the list's order; none on failure.
cli::Completions getListImagesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                    const std::string& toComplete);
cli::Completions getSecuModelsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                    const std::string& toComplete);  // "smack", "selinux"
cli::Completions getImageBuildTypesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                         const std::string& toComplete);  // the accepted build types

// ---- Displays ----------------------------------------------------------------------------------

// One page of the image list: rows under the list header, or labelled blocks apart by a blank line.
Error displayImages(const vnapiv1::List<vnapiv1::VNImage>& page, bool verbose, printer::TabWriter& w);
// One image: its header and row (whole UUID), or its whole labelled block.
Error displayOneImage(const vnapiv1::VNImageFull& image, bool verbose, printer::TabWriter& w);
// The row or block of one image; `single` writes the header above a row, the whole UUID and
// the lines only a single image shows.
Error _printOneImage(const vnapiv1::VNImageFull& image, bool verbose, bool single, printer::TabWriter& w);
Error _printOneImage(const vnapiv1::VNImage& image, bool verbose, bool single, printer::TabWriter& w);
// "tamrisk (external)" for an external image, the type itself otherwise.
std::string imageTypeText(const vnapiv1::VNImage& image);

}  // namespace vn::cmd
