// The build downloads of the applications group: which build, then the builds family's download.
#include "cmd/applications/applications.h"
#include "cmd/builds/builds.h"
#include "cmd/builds/downloads.h"
#include "printer/printer.h"

namespace vn::cmd {

namespace {

Error appBuildDownload(Ctx& x, const char* banner, Error (*download)(Ctx&, std::int64_t, const std::string&)) {
  x.out.CustomColorPrintLn("RESET", banner);
  auto build = getBuildIDFromArgs(x.cmd, x.args, "force-app", kKindApplication, getAppUUIDCallBack, false);
  if (!build) return build.error();
  return download(x, *build, kKindApplication);
}

}  // namespace

Error buildGetLogsApplication(Ctx& x) {
  return appBuildDownload(x, "------ Retrieving build logs files -----", buildGetLogs);
}

Error buildDownloadApp(Ctx& x) {
  return appBuildDownload(x, "------ Retrieving build artefact file(s) -----", buildDownloadArtefact);
}

}  // namespace vn::cmd
