// The project commands that hand work over to other parts of the factory: the release of a
// project, and the views of its builds (statistics and matrix).
#include <fmt/format.h>

#include "cmd/applications/applications.h"
#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/images/images.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"
#include "cmd/state.h"
#include "cmd/stats/stats.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// The UUIDs of the objects named: a slug, or the canonical (lower-case) UUID text exactly.
template <class Obj>
Error appendNamedObjects(const List<Obj>& objects, const std::vector<std::string>& names, const std::string& word,
                         const std::string& projectSlug, List<UUID>& out) {
  // Two indexes, so that each name costs two lookups at most instead of a walk over the objects.
  std::map<std::string, UUID> bySlug;
  std::map<std::string, UUID> byText;
  for (const auto& o : objects) {
    // emplace keeps the first entry: if two objects had the same slug, the one listed first would
    // be picked.
    bySlug.emplace(o.Slug, o.ID);
    byText.emplace(o.ID.toString(), o.ID);
  }
  for (const auto& name : names) {
    auto hit = bySlug.find(name);
    // The slug is tried first, so an object whose slug looks like another's UUID wins over it.
    if (hit == bySlug.end()) hit = byText.find(name);
    // The first unknown name ends the search. UUIDs found before it are already in `out`, so the
    // caller must drop the request on an error, as buildProject does.
    if (hit == byText.end())
      return Error::make("the {} '{}' does not exist in the project '{}'", word, displayText(name),
                         displayText(projectSlug));
    // Keeps the order of the names. An object named twice, say by slug and by UUID, is added
    // twice.
    out.push_back(hit->second);
  }
  return {};
}

}  // namespace

// The overload follows from the type of the list: applications fill request.Applications, images
// fill request.Images.
Error createSliceOfObjectIdsToBuild(VNBuildStart& request, const VNApplications& apps,
                                    const std::vector<std::string>& names, const std::string& projectSlug) {
  return appendNamedObjects(apps.Apps, names, "application", projectSlug, request.Applications);
}

Error createSliceOfObjectIdsToBuild(VNBuildStart& request, const VNImages& images,
                                    const std::vector<std::string>& names, const std::string& projectSlug) {
  return appendNamedObjects(images.Images, names, "image", projectSlug, request.Images);
}

// The subcommand's name selects the events: "all" registers both groups, any other unknown name
// none. buildProject branches on the same names, so the two must change together.
Error initEventProjectAppImageBuild(Ctx& x) {
  const std::string name = x.cmd.name();
  if (name == "applications" || name == "all") {
    if (Error e = initEventAppBuild(x)) return e;
  }
  if (name == "images" || name == "all") return initEventBuildAndImage(x);
  return {};
}

// One handler for three subcommands. With "all", the applications are requested and monitored
// first, and an error from either step returns before the images are requested.
Error buildProject(Ctx& x) {
  x.out.CustomColorPrintF("RESET", "-- {} build requested by user --\n", "Project");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto comment = x.text("comment");
  if (!comment) return comment.error();
  const std::string name = x.cmd.name();
  const std::string slug = displayText(project->Slug);

  if (name == "applications" || name == "all") {
    auto apps = x.list("apps");
    if (!apps) return apps.error();
    auto request = createDistroToBuild(x.cmd, nullptr, &*project);
    if (!request) return request.error();
    // Nothing to build on: refused before anything is sent.
    if (!*request) return Error::make("no distribution is selected for \"{}\", no build has been requested", slug);
    VNBuildStart& req = **request;
    req.Comment = *comment;
    req.BuildType = "build-app";
    req.Applications.markFilled();  // no name: an empty list, which the factory reads as every application
    // The project's standard applications are fetched only to turn names into UUIDs; without names
    // that request is saved.
    if (!apps->empty()) {
      VNApplications mine;
      if (Error e = x.factory().ApplicationsListGetOfTypes(mine, project->ID.toString(), {"standard"}, "")) return e;
      if (Error e = createSliceOfObjectIdsToBuild(req, mine, *apps, project->Slug)) return e;
    }
    // The build request goes to the environment's project, while the names above are looked up in
    // the project given on the command line, whose ID the monitoring gets too.
    auto envPrj = getEnvPrjUUIDFromGlobalEnv(*project);
    if (!envPrj) return envPrj.error();
    x.out.CustomColorPrintF("RESET", "Building the \"{}\" {}...\n", slug, "project's applications");
    VNBuilds started;
    if (Error e = x.factory().ProjectBuild(*envPrj, req, &started)) return e;
    if (Error e = monitorBuilds(started, "build-app", project->ID)) return e;
  }

  if (name == "images" || name == "all") {
    auto images = x.list("images");
    if (!images) return images.error();
    VNBuildStart req;
    req.Comment = *comment;
    req.BuildType = "build-image";
    // Without names request.Images stays as constructed, unlike the list of applications above,
    // which is marked as filled.
    if (!images->empty()) {
      VNImages mine;
      if (Error e = x.factory().ImagesListGetOfTypes(mine, project->ID.toString(), {"standard"}, "")) return e;
      if (Error e = createSliceOfObjectIdsToBuild(req, mine, *images, project->Slug)) return e;
    }
    x.out.CustomColorPrintF("RESET", "Building the \"{}\" {}...\n", slug, "project's images");
    VNBuilds started;
    // Images are built on the project itself, whatever the environment.
    if (Error e = x.factory().ProjectBuild(project->ID, req, &started)) return e;
    if (Error e = monitorBuilds(started, "build-image", project->ID)) return e;
  }
  return {};
}

// Adds the release events to those of initEventProject, since releaseProject waits for the state
// changes of the project and of its release alike.
Error initEventProjectRelease(Ctx& x) {
  if (Error e = initEventProject(x)) return e;
  return CLIRegisterToMultipleEvents({EvtReleaseProjectAdd, EvtReleaseProjectDelete, EvtReleaseProjectStateChange});
}

// Sends the release request, then waits until the project and the new release are both stable,
// unless the nonblocking setting ends the command after the reply.
Error releaseProject(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Project release requested by user --");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto target = releaseTargetFromFlags(x);
  if (!target) return target.error();

  // Filled from the flags before any step is announced, so an error in them returns with nothing
  // requested from the factory.
  VNReleaseProject rel;
  rel.DistributionID = target->distributionID;
  rel.Version = target->version;
  if (Error e = prepareRelProjectStruct(x.cmd, rel, true)) return e;

  const std::string slug = displayText(project->Slug);
  step(x.out, fmt::format("Requesting the factory to release the project \"{}\"...\t", slug));
  // Kept beyond the printing: its ID and slug tell the events of this release from those of others
  // during the wait.
  VNReleaseProjectFull released;
  if (Error e = x.factory().ProjectRelease(project->ID.toString(), rel, &released)) return stepResult(x.out, e);
  stepOK(x.out);
  if (Error e = printRecord(x.out, released, false, displayNothing)) return e;
  if (x.st().settings.getBool("nonblocking")) return {};

  step(x.out, fmt::format("Waiting for the project \"{}\" to be released...\t", slug));
  x.out.ForceFlush();
  // Both must be stable, the project and the released project, in whichever order they come.
  bool projectStable = false, releaseStable = false;
  EventWait wait;
  // The error events are taken here: they may be about either of the two.
  wait.names = {EvtProjectStateChange, EvtReleaseProjectStateChange, EvtError, EvtSessionExpired};
  // The waiting line is still open when an event cannot be decoded, so it is closed with the mark
  // before the error goes out.
  auto undecoded = [&](const Error& e) -> Result<bool> {
    x.out.CustomColorPrint("RED", "[KO]\n");
    return fail(e);
  };
  // Called for each event of the wait. Captures by reference are sound because waitForEvents runs
  // in this same scope. If the project turns stable first, its flag is set and false keeps the
  // wait going; the release's event then makes the result true.
  wait.accept = [&](const EventMsg& m) -> Result<bool> {
    if (m.Type == EvtError || m.Type == EvtSessionExpired) {
      // Checked against the project first, then against the release. If neither check returns an
      // error, the event is passed over.
      if (Error e = handleErrorEvent(project->Slug, true, project->ID, m)) return fail(e);
      if (Error e = handleErrorEvent(released.Slug, true, released.ID, m)) return fail(e);
      return false;
    }
    if (m.Type == EvtProjectStateChange) {
      auto [p, err] = m.DecodeProject();
      if (err) return undecoded(err);
      // Events of other projects and states on the way to stable are ignored. Once set, the flag
      // is not cleared by a later event.
      if (p.ID == project->ID && p.State == VNPrjStateStable) {
        if (Error e = printRecord(x.out, p, false, displayNothing)) return fail(e);
        projectStable = true;
      }
    } else {
      // Only the release's state change is left at this point, as the other three names of the
      // wait are handled above. Adding a name to the wait means adding a branch here.
      auto [r, err] = m.DecodeReleaseProject();
      if (err) return undecoded(err);
      if (r.ID == released.ID && r.State == VNPrjStateStable) {
        if (Error e = printRecord(x.out, r, false, displayNothing)) return fail(e);
        releaseStable = true;
      }
    }
    return projectStable && releaseStable;
  };
  if (Error e = waitForEvents(wait)) return e;
  stepOK(x.out);
  return {};
}

Error getProjectBuildsStats(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  return getAndDisplayBuildsStats(x, nullptr, project->ID);
}

Error getProjectTestsStats(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  return getAndDisplayTestsStats(x, project->ID, UUID(), UUID());
}

Error getBuildsMatrixCmd(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto envPrj = getEnvPrjUUIDFromGlobalEnv(*project);
  if (!envPrj) return envPrj.error();
  // The environment setting may select the project just read, by being empty for instance; a
  // second read is then needless.
  if (*envPrj == project->ID) return getAndDisplayBuildsMatrix(x, *project);
  // The display takes a whole project and not just a UUID, so the environment's own record has to
  // be fetched.
  VNProjectFull env;
  if (Error e = x.factory().ProjectGet(envPrj->toString(), env)) return e;
  return getAndDisplayBuildsMatrix(x, env);
}

}  // namespace vn::cmd
