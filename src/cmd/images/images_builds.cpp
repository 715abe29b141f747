// Builds of an image on the factory: `images build` with its live monitor, the SBOM and VEX
// reports of one build, and the handlers of the `builds` sub-group, thin over the builds family.
#include <fmt/format.h>

#include "cmd/builds/builds.h"
#include "cmd/builds/downloads.h"
#include "cmd/display_helpers.h"
#include "cmd/images/images.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Turns the arguments of the image build commands into calls on the factory or on the shared
// builds code. The handlers for one build get its number through buildFromArgs, which hands over
// the image callback and the force flag. buildImage and buildImageReport send a request, then
// follow it with monitorBuilds, and the remaining handlers pass image-specific arguments to common
// functions.
constexpr char kForceImg[] = "force-img";

Result<std::int64_t> buildFromArgs(Ctx& x) {
  return getBuildIDFromArgs(x.cmd, x.args, kForceImg, kKindImage, getImgUUIDCallBack, false);
}

// The banner comes out before the arguments are resolved, so it also precedes an error about them.
// The download function is called only with a build number that was found.
Error imageBuildDownload(Ctx& x, const char* banner, Error (*download)(Ctx&, std::int64_t, const std::string&)) {
  x.out.CustomColorPrintLn("RESET", banner);
  auto build = buildFromArgs(x);
  if (!build) return build.error();
  return download(x, *build, kKindImage);
}

}  // namespace

Error buildImage(Ctx& x) {
  x.out.CustomColorPrintF("RESET", "-- {} build requested by user --\n", "Image");
  auto image = genericGetImgFromArgs(x.args, false);
  if (!image) return image.error();
  auto comment = x.text("comment");
  if (!comment) return comment.error();

  x.out.CustomColorPrintF("RESET", "Building the \"{}\" {}...\n", displayText(image->Slug), "image");
  // Flushed here so that the announcement is not held back while the factory handles the request.
  x.out.ForceFlush();
  VNBuilds started;
  if (Error e = x.factory().ImageBuild(image->ID.toString(), *comment, &started)) return e;
  // A successful request can still come back with an empty list, which would leave the monitor
  // nothing to follow, so it becomes an error.
  if (started.Builds.empty()) return Error("no image build has been started");
  return monitorBuilds(started, "build-image", image->ID);
}

Error buildImageReport(const std::string& kind, Ctx& x) {
  // Any kind other than the exact text "SBOM" takes the VEX path.
  const bool sbom = kind == "SBOM";
  x.out.CustomColorPrintLn(
      "RESET", sbom ? "-- SBOM generation requested by user --" : "-- VEX report generation requested by user --");
  auto id = buildFromArgs(x);
  if (!id) return id.error();
  VNBuildFull build;
  if (Error e = x.factory().BuildGet(build, std::to_string(*id))) return e;
  // Read before the trigger, so that a bad comment ends the command with nothing requested.
  auto comment = x.text("comment");
  if (!comment) return comment.error();

  x.out.CustomColorPrintF("RESET", "Asking for {} generation for build #{}\n", sbom ? "SBOM" : "VEX report", *id);
  x.out.ForceFlush();
  // The report belongs to the build's own image, whatever the command line named.
  const UUID image = build.Parent.ImageID;
  Error e = sbom ? x.factory().ImagesBuildsTriggerSBOM(*id, *comment, image)
                 : x.factory().ImagesBuildsTriggerVEX(*id, *comment, image);
  if (e) return e;

  VNBuilds one;
  // The monitor takes a list, so the build is wrapped in a list of one, and the cast copies only
  // its VNBuild part.
  one.Builds.push_back(static_cast<const VNBuild&>(build));
  return monitorBuilds(one, "build-image", image);
}

Error buildSBOMImage(Ctx& x) { return buildImageReport("SBOM", x); }
Error buildVEXImage(Ctx& x) { return buildImageReport("VEX", x); }

// Takes no force flag, and the `list` row accordingly declares none.
Error buildsListImage(Ctx& x) { return buildsList(x, kKindImage, getImgUUIDCallBack); }

Error imgBuildsGetAndDisplay(Ctx& x) { return buildsGetAndDisplay(x, kForceImg, kKindImage, getImgUUIDCallBack); }

Error buildCancelImage(Ctx& x) { return buildCancelFromArgs(x, kForceImg, kKindImage, getImgUUIDCallBack); }

Error buildGetLogsImage(Ctx& x) {
  return imageBuildDownload(x, "------ Retrieving build logs files -----", buildGetLogs);
}

Error buildDownloadImage(Ctx& x) {
  return imageBuildDownload(x, "------ Retrieving build artefact file(s) -----", buildDownloadArtefact);
}

}  // namespace vn::cmd
