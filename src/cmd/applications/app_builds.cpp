// Builds of an application: the distributions of a build request, `applications build` with
// its live monitor, and the handlers of the `builds` sub-group, thin over the builds family.
#include <optional>
#include <unordered_map>

#include "cmd/applications/applications.h"
#include "cmd/builds/builds.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

// There are three outcomes: an error for an unreadable flag, a missing object or an unknown
// distribution; an empty optional when there is nothing to build; otherwise a request holding the
// chosen distributions. When both app and project are given, app is used and project is ignored.
Result<std::optional<VNBuildStart>> createDistroToBuild(cli::Command& c, const VNApplicationFull* app,
                                                        const VNProjectFull* project) {
  auto wanted = c.flags().getStringSlice("distribution");
  if (!wanted) {
    logFlagError("distribution");
    return fail(wanted.error());
  }
  if (!app && !project) return fail(Error::make("internal error: appUUID or prjUUID needs to be set"));
  const List<VNDistro>& distros = app ? app->Distributions : project->Distributions;
  const std::string& slug = app ? app->Slug : project->Slug;

  std::unordered_map<std::string, const VNDistro*> bySlug, byUUID;
  std::vector<std::string> all;
  for (const auto& d : distros) {
    // Distributions that are not Set enter neither the maps nor the default list, so they are
    // refused even when named explicitly. With "a" Set and "b" not, no option selects "a" alone,
    // and asking for "b" is an error.
    if (!d.Set) continue;
    bySlug.emplace(d.Slug, &d);
    byUUID.emplace(d.ID.toString(), &d);
    all.push_back(d.Slug);
  }
  const std::vector<std::string>& names = wanted->empty() ? all : *wanted;

  VNBuildStart request;
  request.Applications = std::vector<UUID>{};  // an empty list, not null
  std::vector<VNDistro> chosen;
  // Names are resolved in the order given, by slug first and then by UUID. One unknown name fails
  // the whole call, so a partial request is never returned. A name given twice is added twice.
  for (const auto& name : names) {
    auto it = bySlug.find(name);
    if (it == bySlug.end()) it = byUUID.find(name);
    if (it == byUUID.end())
      return fail(
          Error::make("the specified distribution \"{}\" is not available for the object named \"{}\"", name, slug));
    chosen.push_back(*it->second);
  }
  // Each name above either adds an entry or returns an error, so this is reached with nothing
  // chosen only when the option was empty and the object has no Set distribution.
  if (chosen.empty()) return std::optional<VNBuildStart>();
  request.Distributions = std::move(chosen);
  return std::optional<VNBuildStart>(std::move(request));
}

// The application, the options and the distributions are all settled before the build is
// requested, so a bad value among them starts no build.
Error buildApplication(Ctx& x) {
  x.out.CustomColorPrintF("RESET", "-- {} build requested by user --\n", "Application");
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto comment = x.text("comment");
  if (!comment) return comment.error();
  auto srpm = x.flag("srpm");
  if (!srpm) return srpm.error();
  auto checkDeps = x.flag("check-deps");
  if (!checkDeps) return checkDeps.error();

  auto request = createDistroToBuild(x.cmd, &*app, nullptr);
  if (!request) return request.error();
  // The outer Result has already been checked; this tests the optional inside it, turning "nothing
  // to build" into an error for the user.
  if (!*request)
    return Error::make("no distribution is selected for \"{}\", no build has been requested",
                       printer::cellText(app->Slug));
  (*request)->Comment = *comment;

  x.out.CustomColorPrintF("RESET", "Building the \"{}\" {}...\n", printer::cellText(app->Slug), "application");
  // The srpm option wins over check-deps: with both set the type is "build-srpm", and with neither
  // it is "build-app".
  const char* type = *srpm ? "build-srpm" : *checkDeps ? "check-deps" : "build-app";
  VNBuilds started;
  if (Error e = x.factory().ApplicationBuild(**request, type, &started, app->ID)) return e;
  // The builds the factory reported as started are handed to the monitor, whose result becomes the
  // result of the command.
  return monitorBuilds(started, "build-app", app->ID);
}

// The three handlers below differ from the shared builds functions only in what they pass: the
// application kind and the callback getAppUUIDCallBack.
Error buildsListApplication(Ctx& x) { return buildsList(x, kKindApplication, getAppUUIDCallBack); }

Error appBuildsGetAndDisplay(Ctx& x) {
  return buildsGetAndDisplay(x, "force-app", kKindApplication, getAppUUIDCallBack);
}

Error buildCancelApplication(Ctx& x) {
  return buildCancelFromArgs(x, "force-app", kKindApplication, getAppUUIDCallBack);
}

}  // namespace vn::cmd
