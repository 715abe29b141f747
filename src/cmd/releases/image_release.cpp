// `images release`: the factory makes a released image out of an image, and reports both the
// image and the new released image "stable" when it is done, in whichever order.
#include <fmt/format.h>

#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/images/images.h"
#include "cmd/projects/projects.h"
#include "cmd/releases/releases.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Compared exactly, case included, with the State of both the image and the released image.
constexpr const char* kStable = "stable";

// Ends no line, so that the outcome printed afterwards lands beside the text that announced the
// step.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// The wait for both "stable" reports. Error events are taken here too, so that each is checked
// against the image and then against the released image.
EventWait awaitBothStable(printer::VNPrinter& out, const VNImageFull& image, const VNReleaseImageFull& release) {
  // One mark per object, since the two reports may come in either order.
  struct Progress {
    bool imageDone = false, releaseDone = false;
  };
  // Shared and not local, because `accept` runs after this function has returned. The lambda
  // copies the pointer, the image and the release, but refers to `out`, so the printer must
  // outlive the wait.
  auto progress = std::make_shared<Progress>();
  EventWait w;
  // `accept` handles the errors, then the image, and takes whatever remains as a released image
  // event. A name added here needs its own branch there.
  w.names = {EvtImageStateChange, EvtReleaseImageStateChange, EvtError, EvtSessionExpired};
  w.accept = [&out, image, release, progress](const EventMsg& m) -> Result<bool> {
    if (m.Type == EvtError || m.Type == EvtSessionExpired) {
      // When neither check claims the event it concerns something else, and false keeps the wait
      // going.
      if (Error e = handleErrorEvent(image.Slug, true, image.ID, m)) return fail(e);
      if (Error e = handleErrorEvent(release.Slug, true, release.ID, m)) return fail(e);
      return false;
    }
    if (m.Type == EvtImageStateChange) {
      // The "[KO]" closes the waiting line that releaseImage left open; the failure then ends the
      // wait.
      auto [got, err] = m.DecodeImage();
      if (err) {
        out.CustomColorPrint("RED", "[KO]\n");
        return fail(err);
      }
      // The ID test skips events of other images, and the mark keeps a repeated "stable" report
      // from being printed twice.
      if (!progress->imageDone && got.ID == image.ID && got.State == kStable) {
        if (Error e = printRecord(out, got, false, displayNothing)) return fail(e);
        progress->imageDone = true;
      }
    } else {
      auto [got, err] = m.DecodeReleaseImage();
      if (err) {
        out.CustomColorPrint("RED", "[KO]\n");
        return fail(err);
      }
      if (!progress->releaseDone && got.ID == release.ID && got.State == kStable) {
        if (Error e = printRecord(out, got, false, displayNothing)) return fail(e);
        progress->releaseDone = true;
      }
    }
    // If the image reports first, this is true && false and the wait goes on; the released image's
    // report then makes it true.
    return progress->imageDone && progress->releaseDone;
  };
  return w;
}

}  // namespace

// Both flags are read before the distribution is looked up. The distribution becomes a project ID,
// while the version is passed on as typed.
Result<ReleaseTarget> releaseTargetFromFlags(Ctx& x) {
  auto distribution = x.text("distribution");
  if (!distribution) return fail(distribution.error());
  auto version = x.text("version");
  if (!version) return fail(version.error());

  step(x.out, "Checking distribution validity...\t");
  auto distro = getProjectFromIdentifier(*distribution, false);
  if (!distro) return fail(stepResult(x.out, distro.error()));
  stepOK(x.out);
  return ReleaseTarget{distro->ID, *version};
}

Error releaseImage(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Image release requested by user --");
  auto image = genericGetImgFromArgs(x.args, false);
  if (!image) return image.error();
  auto target = releaseTargetFromFlags(x);
  if (!target) return target.error();

  VNReleaseImage request;
  request.DistributionID = target->distributionID;
  request.Version = target->version;
  // With creation = true the name is copied whatever it holds, without the test for
  // kKeepCurrentValue.
  if (Error e = prepareRelImageStruct(x.cmd, request, true)) return e;

  step(x.out, fmt::format("Requesting the factory to release the image \"{}\"...\t", displayText(image->Slug)));
  VNReleaseImageFull release;
  if (Error e = stepResult(x.out, x.factory().ImageRelease(image->ID.toString(), &request, &release))) return e;
  if (Error e = printRecord(x.out, release, false, displayNothing)) return e;
  // In this mode the command ends once the factory has accepted the request, without waiting for
  // "stable".
  if (x.st().settings.getBool("nonblocking")) return {};

  step(x.out, fmt::format("Waiting for the image \"{}\" to be released...\t", displayText(image->Slug)));
  // The waiting text has no line end, so it is pushed out before a wait that may be long.
  x.out.ForceFlush();
  // The `release` filled by the request's reply supplies the ID that the released image events are
  // matched with.
  if (Error e = waitForEvents(awaitBothStable(x.out, *image, release))) return e;
  stepOK(x.out);
  return {};
}

}  // namespace vn::cmd
