// The commands that change an application on the factory: creation (also from a sample),
// update, deletion, bookmark, copy to another project and the refresh of its generated
// packaging files. Each sends one request and, unless nonblocking, waits for the factory's event
// saying it is done.
#include <algorithm>

#include "cmd/applications/applications.h"
#include "cmd/applications/files.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The user sees these two banners in sequence when a creation also sends a specfile: the creation
// banner opens the command, and uploadSpecfile prints the upload one once the application exists.
constexpr const char* kCreationBanner = "-- Application creation requested by user --";
constexpr const char* kUploadBanner = "----- File(s) Upload requested by user ----";

void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }
// Unlike banner, this leaves the line open. Step texts end with a tab, so that the outcome, such
// as "[KO]", lands on the same line; anything printed in between would split the two.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }
bool nonblocking() { return state().settings.getBool("nonblocking"); }

// An awaited event that does not decode ends the wait with "[KO]" on the step line.
EventWait koOnDecodeError(EventWait w, printer::VNPrinter& out) {
  // The previous accept function moves into the new closure before the member is overwritten, so
  // the wrapper can still call it. The printer is captured by reference and has to outlive the
  // wait. A failing result passes through unchanged after the mark is printed, while true and
  // false pass through silently.
  w.accept = [inner = std::move(w.accept), &out](const EventMsg& m) -> Result<bool> {
    auto r = inner(m);
    if (!r) out.CustomColorPrint("RED", "[KO]\n");
    return r;
  };
  return w;
}

// The flag's text may be whatever identifier getProjectFromIdentifier can resolve. An empty value
// stops here with a message naming the flag, before the project is looked up.
Result<VNProjectFull> parentProjectFromFlag(Ctx& x) {
  auto project = x.text("project");
  if (!project) return fail(project.error());
  if (project->empty()) {
    x.st().cliLogger.error("no project ID set in the command");
    return fail(Error("please provide a valid parent project ID with the --project flag"));
  }
  return getProjectFromIdentifier(*project, true);
}

// The local specfile of a creation or update, sent once the application is there.
Error uploadSpecfile(Ctx& x, const std::string& path, const std::string& branch, const UUID& application) {
  // An empty path means there is no specfile to send, and that counts as success. Callers can
  // therefore call this unconditionally: an update without changed fields passes an empty string
  // and prints no upload banner.
  if (path.empty()) return {};
  x.out.CustomColorPrintLn("RESET", "");
  x.out.ForceFlush();
  banner(x.out, kUploadBanner);
  return uploadFileUtility({path}, branch, application);
}

}  // namespace

// ---- Creation --------------------------------------------------------------------------------

Result<bool> manageAppCreationEvents(const EventMsg& msg, const UUID& created) {
  auto out = cliPrinter();
  if (!out) return fail(out.error());
  printer::VNPrinter& p = **out;
  auto [app, err] = msg.DecodeApplication();
  if (err) {
    p.CustomColorPrint("RED", "[KO]\n");
    return fail(err);
  }
  // Events about other applications can arrive during the wait. Returning false ignores them and
  // keeps waiting, whereas an error would end the command.
  if (!(app.ID == created)) return false;
  // The add event is an intermediate stage: it shows the record and opens a second step line, but
  // returns false because the application is not yet stable. The state change handled below closes
  // that line.
  if (msg.Type == EvtApplicationAdd) {
    if (Error e = printRecord(p, app, false, displayNothing)) return fail(e);
    step(p, "Wait for creation confirmation from the backend...\t");
    return false;
  }
  // Both conditions matter. A state change to something other than "stable" falls through to
  // false, so an application passing through several states is waited for until it settles.
  if (msg.Type == EvtApplicationStateChange && app.State == "stable") {
    if (Error e = printRecord(p, app, false, displayNothing)) return fail(e);
    stepOK(p);
    return true;
  }
  return false;
}

// Sends the creation and follows it to its end for both creation commands. The app parameter is in
// and out: on success it carries the ID and slug the factory assigned, which the caller needs for
// a later upload. With nonblocking set, success means that the request was accepted, not that the
// application is stable.
Error requestAppCreation(VNApplicationFull& app, const std::string& branch, const UUID& project) {
  State& st = state();
  auto out = cliPrinter();
  if (!out) return out.error();
  printer::VNPrinter& p = **out;
  auto api = factoryAPI();
  if (!api) return api.error();

  st.cliLogger.infof("Asking for the creation of the application: \"{}\"", app.Name);
  st.cliLogger.debugf("Asking for the creation of the application: {}", appRecordLogText(app));
  step(p, fmt::format("Creation of \"{}\" application...\t", displayText(app.Name)));
  VNApplicationFull reply;
  if (Error e = (*api)->ApplicationCreate(project.toString(), &app, branch, &reply)) return stepResult(p, e);
  // Only these two fields are taken from the reply; the rest of app stays as it was sent. The copy
  // must come before the wait is built, since the wait is keyed on both.
  app.ID = reply.ID;
  app.Slug = reply.Slug;
  stepOK(p);
  if (Error e = printRecord(p, reply, false, displayNothing)) return e;
  // The text is prepared now but printed after the wait, so that the slug ends the output in both
  // modes instead of landing among the step lines.
  const std::string closing = fmt::format("Slug of the created {}: {}", "application", displayText(reply.Slug));
  if (!nonblocking()) {
    // Both event names are needed: the add event opens the confirmation step and the state change
    // ends the wait. Leaving out the second would let the wait go on after the application became
    // stable.
    EventWait wait;
    wait.names = {EvtApplicationAdd, EvtApplicationStateChange};
    wait.identifier = app.Slug;
    wait.awaited = app.ID;
    // The closure holds its own copy of the ID, so it does not depend on the caller's record.
    const UUID created = app.ID;
    wait.accept = [created](const EventMsg& m) { return manageAppCreationEvents(m, created); };
    if (Error e = waitForEvents(wait)) return e;
  }
  p.CustomColorPrintLn("RESET", closing);
  return {};
}

// The order is fixed: the project is resolved first because the application record is built from
// it, and the specfile goes last because the upload needs the ID that the factory's reply puts
// into app. A failed creation therefore uploads nothing.
Error createApplication(Ctx& x) {
  banner(x.out, kCreationBanner);
  auto project = parentProjectFromFlag(x);
  if (!project) return project.error();
  VNApplicationFull app;
  auto specfile = prepareAppStruct(x.cmd, app, *project, true);
  if (!specfile) return specfile.error();
  auto branch = x.text("branch");
  if (!branch) return branch.error();
  // The same branch value serves the creation and the upload below, so the specfile goes to the
  // branch the application was created with.
  if (Error e = requestAppCreation(app, *branch, project->ID)) return e;
  return uploadSpecfile(x, *specfile, *branch, app.ID);
}

Error createApplicationFromSample(Ctx& x) {
  banner(x.out, kCreationBanner);
  auto wanted = getNThArg(1, x.args, "no application ID argument in the command line",
                          "an application ID is required for the wanted operation, please provide one");
  if (!wanted) return wanted.error();
  List<VNSampleApplication> samples;
  if (Error e = x.factory().ApplicationsSamplesListGet(samples)) return e;
  // The match is exact and case-sensitive on the package name, although the argument's error
  // messages speak of an application ID. The first sample with that name wins.
  auto sample = std::find_if(samples.begin(), samples.end(),
                             [&](const VNSampleApplication& s) { return s.PackageName == *wanted; });
  if (sample == samples.end())
    return Error::make("the application \"{}\" does not exists in the available samples...", *wanted);
  auto project = parentProjectFromFlag(x);
  if (!project) return project.error();

  VNApplicationFull app;
  // The sample is turned into an application record by way of JSON: fields with the same JSON name
  // in both types carry over. A field added to one type only will not be copied.
  if (Error e = fromJsonText(toJsonText(*sample), app)) return e;
  // This has to follow the conversion, which could otherwise overwrite the parent with whatever
  // the sample holds.
  app.Parent.ID = project->ID;
  step(x.out, "Processing the distribution(s) settings...\t");
  if (Error e = stepResult(x.out, fillDistInfo({}, {}, *project, app))) return e;
  // The empty branch name stands for the default branch, and there is no local specfile to upload
  // afterwards.
  return requestAppCreation(app, "", project->ID);
}

// ---- Update ----------------------------------------------------------------------------------

std::pair<bool, bool> appGetUpdatesNeeded(cli::Command& c) {
  // The pair answers two questions: whether a flag other than --branch was set, and whether
  // --branch was. For example, --branch alone gives {false, true}, adding --force-stable-state
  // gives {true, true}, and no flag at all gives {false, false}.
  bool needed = false, branch = false;
  auto visit = [&](cli::FlagSet& flags) {
    for (const cli::Flag* f : flags.sorted()) {
      // A flag counts when it was set on the command line, not when its value differs from the
      // default, so explicitly passing a default value still requests an update.
      if (!f->changed) continue;
      // The branch says where an update goes, not what changes, so by itself it is no reason to
      // send one.
      if (f->name == "branch")
        branch = true;
      else
        needed = true;
    }
  };
  visit(c.localFlags());
  visit(c.inheritedFlags());
  return {needed, branch};
}

// The caller passes whether it sent an update. Without one no event would come and the wait would
// have nothing to end it, so the routine returns at once and prints nothing.
Error waitForEndOfAppUpdate(const std::string& name, bool updateSent, const UUID& application) {
  if (!updateSent) return {};
  auto out = cliPrinter();
  if (!out) return out.error();
  printer::VNPrinter& p = **out;
  step(p, fmt::format("Update of \"{}\" application...\t", displayText(name)));
  if (nonblocking()) return stepResult(p, {});
  VNApplicationFull stable;
  // The wait ends on the first state change that shows this application as "stable", and that
  // record is stored in the local variable so that the final state is printed rather than the
  // earlier reply.
  EventWait wait = awaitObject<VNApplicationFull>(
      {EvtApplicationStateChange}, &EventMsg::DecodeApplication, application, name,
      [](const VNApplicationFull& a) { return a.State == "stable"; }, &stable);
  if (Error e = waitForEvents(koOnDecodeError(std::move(wait), p))) return e;
  stepOK(p);
  return printRecord(p, stable, false, displayNothing);
}

Error updateApplication(Ctx& x) {
  banner(x.out, "-- Application update requested by user --");
  auto app = genericGetAppFromArgs(x.cmd, x.args, true);
  if (!app) return app.error();
  // The full parent project is fetched because prepareAppStruct works from it, as it does at
  // creation.
  VNProjectFull project;
  if (Error e = x.factory().ProjectGet(app->Parent.ID.toString(), project)) return e;
  const bool needed = appGetUpdatesNeeded(x.cmd).first;
  x.st().cliLogger.infof("Asking for the update of the application: \"{}\"", app->Name);
  auto branch = x.text("branch");
  if (!branch) return branch.error();

  // Stays empty when no update is needed, which makes the final upload a no-op.
  std::string specfile;
  if (needed) {
    auto path = prepareAppStruct(x.cmd, *app, project, false);
    if (!path) return path.error();
    specfile = *path;
    auto stable = x.flag("force-stable-state");
    if (!stable) return stable.error();
    // The state is changed after prepareAppStruct and before the request, so the forced value is
    // part of what is sent.
    if (*stable) app->State = "stable";
    x.st().cliLogger.debugf("Asking for the update of the application: {}", appRecordLogText(*app));
    VNApplicationFull reply;
    if (Error e = x.factory().ApplicationUpdate(app->ID.toString(), &*app, *branch, &reply))
      return stepResult(x.out, e);
    if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  }
  // The specfile goes up after the application is stable again, or straight after the reply when
  // nonblocking is set.
  if (Error e = waitForEndOfAppUpdate(app->Name, needed, app->ID)) return e;
  return uploadSpecfile(x, specfile, *branch, app->ID);
}

// ---- Deletion, bookmark, copy, refresh ---------------------------------------------------------

Error deleteApplication(Ctx& x) {
  banner(x.out, "-- Application deletion requested by user --");
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto go = confirmBeforeDelete(x.cmd, "application", displayText(app->Slug));
  if (!go) return go.error();
  // A declined confirmation is a normal end, not an error: nothing has been sent yet.
  if (!*go) return {};

  step(x.out, fmt::format("Deletion of \"{}\" application...\t", displayText(app->Slug)));
  VNApplicationFull deleted;
  if (Error e = x.factory().ApplicationDelete(app->ID.toString(), &deleted)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, deleted, false, displayNothing)) return e;
  if (!nonblocking()) {
    // A reply without the application's UUID would leave nothing to wait for: the resolved one
    // stands in.
    const UUID awaited = deleted.ID.isNil() ? app->ID : deleted.ID;
    VNApplicationFull gone;
    // No condition on the record is passed, since the deletion event itself is what is awaited.
    // The slug follows the same fallback as the UUID: the reply's if present, otherwise the
    // resolved one.
    EventWait wait = awaitObject<VNApplicationFull>({EvtApplicationDelete}, &EventMsg::DecodeApplication, awaited,
                                                    deleted.Slug.empty() ? app->Slug : deleted.Slug, {}, &gone);
    if (Error e = waitForEvents(koOnDecodeError(std::move(wait), x.out))) return e;
    if (Error e = printRecord(x.out, gone, false, displayNothing)) return e;
  }
  return stepResult(x.out, {});
}

Error bookmarkApplication(Ctx& x) {
  banner(x.out, "-- Application bookmarking requested by user --");
  auto reset = x.flag("reset");
  if (!reset) return reset.error();
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  const std::string slug = displayText(app->Slug);

  // Differing values mean the wanted situation already holds: reset true with an unbookmarked
  // application, or reset false with a bookmarked one. Stopping here is essential because the
  // request below toggles, so sending it would produce the opposite of what was asked.
  if (*reset != app->Bookmarked) {
    step(x.out, *reset ? fmt::format("\"{}\" application is not bookmarked, nothing to do...\t", slug)
                       : fmt::format("\"{}\" application is already bookmarked, nothing to do...\t", slug));
    return stepResult(x.out, {});
  }
  step(x.out, *reset ? fmt::format("Deletion of \"{}\" application's bookmark...\t", slug)
                     : fmt::format("Bookmarking of \"{}\" application...\t", slug));
  // The factory switches the bookmark over, whichever way it stands.
  VNApplicationBookmark reply;
  if (Error e = x.factory().ApplicationBookmark(app->ID.toString(), &reply)) return e;
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  if (nonblocking()) return stepResult(x.out, {});

  const UUID awaited = reply.ApplicationID.isNil() ? app->ID : reply.ApplicationID;
  // Without --reset the bookmark must end up set, with it cleared. The wait compares against this,
  // so a state change that leaves the bookmark as it was does not end it.
  const bool wanted = !*reset;
  VNApplicationFull changed;
  EventWait wait = awaitObject<VNApplicationFull>(
      {EvtApplicationStateChange}, &EventMsg::DecodeApplication, awaited, app->Slug,
      [wanted](const VNApplicationFull& a) { return a.Bookmarked == wanted; }, &changed);
  wait.awaited = app->ID;  // what error events name
  if (Error e = waitForEvents(koOnDecodeError(std::move(wait), x.out))) return e;
  stepOK(x.out);
  return printRecord(x.out, changed, false, displayNothing);
}

Error appCopyToProject(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto destination = x.text("destination-project");
  if (!destination) return destination.error();
  if (destination->empty())
    return Error("the destination project name is empty, please specify one with the --destination-project flag");
  // The destination is resolved before the copy is requested, because the request carries the
  // project's UUID and not the text the user typed.
  auto project = getProjectFromIdentifier(*destination, false);
  if (!project) return project.error();
  VNApplicationCopy copy;
  copy.Destination = project->ID;
  if (Error e = x.factory().ApplicationCopy(app->ID.toString(), &copy)) return e;
  // Printed once the factory accepts the request, without waiting for an event. The project is
  // shown as the user wrote it.
  x.out.CustomColorPrint("RESET", fmt::format("Application '{}' copied in destination project '{}'\n",
                                              displayText(app->Slug), displayText(*destination)));
  return {};
}

Error appRefreshGitpkgFiles(Ctx& x) {
  banner(x.out, "------ Files refresh requested by the user -----");
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto branch = x.text("branch");
  if (!branch) return branch.error();
  step(x.out, fmt::format("Refreshing gitpkg generated files for \"{}\"...\t", displayText(app->Slug)));
  if (Error e = x.factory().ApplicationRefreshFiles(app->ID.toString(), *branch)) return stepResult(x.out, e);
  if (!nonblocking()) {
    VNAppAction ended;
    // The ended event is shared by different actions, so the action's name is checked too.
    // Otherwise another action finishing on the same application would be taken for the end of the
    // refresh.
    EventWait wait = awaitObject<VNAppAction>(
        {EvtApplicationActionEnded}, &EventMsg::DecodeAppActionEnded, app->ID, app->Slug,
        [](const VNAppAction& a) { return a.Action == "refresh_files_package"; }, &ended);
    if (Error e = waitForEvents(koOnDecodeError(std::move(wait), x.out))) return e;
    // The factory tells here whether the refresh went through.
    if (ended.Error && !ended.Error->empty()) return stepResult(x.out, Error(*ended.Error));
  }
  return stepResult(x.out, {});
}

}  // namespace vn::cmd
