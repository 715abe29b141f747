// `admin import-image`: an image record described whole on the command line, handed to the
// factory's image management as it stands. The command does not wait for the factory's event.
#include <fmt/format.h>

#include "cmd/admin/admin.h"
#include "cmd/display_helpers.h"
#include "cmd/images/images.h"
#include "cmd/projects/projects.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

// The first step that fails ends the command, so an error from the mkosi check or from reading the
// flags stops it before the import request is sent.
Error importImage(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Image import requested by user --");
  if (Error e = displayWarnIfFactoryTooOldForMkosi(x.cmd)) return e;
  VNImageFull image;
  if (Error e = prepareImageStruct(x.cmd, image, true, true)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the import of the image: \"{}\"", image.Name);
  // The info line carries the name alone; the whole record goes to the debug level, in the form
  // imageForLog gives it.
  log.debugf("Asking for the import of the image: {}", imageForLog(image));

  // The text ends with a tab and no newline, which leaves the line open for the outcome reported
  // once the request returns.
  x.out.CustomColorPrint("RESET",
                         fmt::format("Requesting the import of \"{}\" on the factory...\t", displayText(image.Name)));
  // The factory's answer is received in a second record, and that one is printed at the end, so
  // the user sees what the factory returned and not an echo of the flags.
  VNImageFull imported;
  if (Error e = x.factory().ImageMngtImport(&image, &imported)) return stepResult(x.out, e);
  stepOK(x.out);
  return printRecord(x.out, imported, false, displayNothing);
}

// The command is added first, then its options are declared on the reference that add returns, and
// last come the required marks and completions, which refer to the options by name.
void addImportImageCmd(cli::Command& admin) {
  auto& c =
      add(admin, {.use = "import-image",
                  .shortHelp = "Import an image object in the backend",
                  .longHelp = "Import an image object in the backend.\nThe image imported is completely described "
                              "by the user through the values given to the different flags.",
                  .run = importImage,
                  .needs = need::completeFlags | need::events,
                  .preRun = initEventImages});
  // The second argument is the one-letter form, and an empty one leaves the option with its long
  // name alone, as for arch. The letters n, a, d, v, s, k, p and u are taken here, so a new option
  // needs another letter or none.
  auto& f = c.flags();
  f.String("name", "n", "", "[Mandatory] Name of the image to create");
  f.String("alias", "a", "", "[Optional] Alias for the image name (must be unique)");
  f.String("distribution", "d", "", "[Mandatory] Distribution \"slug\"");
  f.String("version", "v", "", "[Optional] Image version (default: distribution version)");
  f.String("arch", "", "", "[Mandatory] Target architecture");
  f.String("security", "s", "", "[Optional] Security model of the image");
  f.String("ks-url", "", "",
           "[Optional] URL to the repository containing the kickstart file, needed to build the image");
  f.String("ks-file", "k", "", "[Optional] Relative path to the kickstart file in the git repository");
  f.String("project", "p", "",
           "[Mandatory] ID of the project linked to the image, the project repo is added at the image build");
  f.String("download-url", "u", "", "[Optional] URL where the image can be downloaded");
  // This is the one option here with a non-empty default: when it is left out, the value read is
  // VNImageBuildTypeAnaconda, so an mkosi image has to be asked for explicitly.
  f.String("build-type", "", VNImageBuildTypeAnaconda, "[Optional] Image build type (mkosi or anaconda)");
  f.String("mkosi-url", "", "",
           "[Optional] URL to the repository containing the mkosi configuration file, needed to build the image");
  f.String("mkosi-branch", "", "",
           "[Optional] Select the branch, or the reference, of the git repository containing the mkosi configuration "
           "file");
  f.String("mkosi-file", "", "", "[Optional] Relative path to the mkosi configuration file in the git repository");
  // The three slice options hold lists: smack,core,minimal stands for three profiles, and an
  // option left out gives an empty list.
  f.StringSlice("mkosi-profiles", "", {},
                "[Optional] Comma separated list of profiles/flavours for the image (ex: smack,core,minimal)");
  f.StringSlice("mkosi-env", "", {},
                "[Optional] Comma separated list of environment variables to set for the image build");
  f.StringSlice("mkosi-pkgs", "", {},
                "[Optional] Comma separated list of packages to add in the image during the build, on the fly");
  for (const char* name : {"name", "distribution", "arch"}) requireFlag(c, name);
  // Each completion is tied to its option by the name string alone, so renaming an option above
  // means changing it here too, and in the required list if it is there.
  completeFlag(c, "distribution", getListDistAsTab);
  completeFlag(c, "arch", getListArchAsTab);
  completeFlag(c, "security", getSecuModelsAsTab);
  completeFlag(c, "project", getListPrjsAsTab);
  completeFlag(c, "build-type", getImageBuildTypesAsTab);
}

}  // namespace vn::cmd
