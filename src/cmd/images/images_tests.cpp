// Test runs of images: the statistics of one image and its default test settings. The other test
// commands of the group are the shared handlers of the test runs family.
#include <fmt/format.h>

#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/images/images.h"
#include "cmd/state.h"
#include "cmd/stats/stats.h"
#include "cmd/testruns/testruns.h"
#include "printer/printer.h"
#include "vnapiv1/events.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

Error testStatsImage(Ctx& x) {
  auto image = genericGetImgFromArgs(x.args, false);
  if (!image) return image.error();
  // An image without a parent project carries the nil UUID there, which is what is sent.
  return getAndDisplayTestsStats(x, image->Parent.ID, UUID(), image->ID);
}

Error waitForEndOfImgUpdate(Ctx& x, const std::string& name, const UUID& image) {
  x.out.CustomColorPrint("RESET", fmt::format("Update of \"{}\" image...\t", displayText(name)));
  if (state().settings.getBool("nonblocking")) {
    x.out.CustomColorPrint("GREEN", "[OK]\n");
    return {};
  }
  x.out.ForceFlush();
  VNImage received;
  if (Error e = waitForEvents(
          awaitObject<VNImage>({EvtImageStateChange}, &EventMsg::DecodeImage, image, name, {}, &received)))
    return e;
  x.out.CustomColorPrint("GREEN", "[OK]\n");
  return printRecord(x.out, received, false, displayNothing);
}

Error setImgTestsSettings(Ctx& x) {
  x.out.CustomColorPrint("RESET", fmt::format("-- Set default test settings for {} --\n", "image"));
  auto image = genericGetImgFromArgs(x.args, true);
  if (!image) return image.error();
  auto settings = createDefaultTestsSettings(x.cmd, x.args);
  if (!settings) return settings.error();
  image->TestsConf = *settings;
  VNImageFull reply;
  if (Error e = x.factory().ImageUpdate(image->ID.toString(), &*image, &reply)) return e;
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  return waitForEndOfImgUpdate(x, image->Name, image->ID);
}

}  // namespace vn::cmd
