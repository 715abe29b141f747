// Export of a project into an archive, its download, and the import of such an archive: the
// factory does both jobs in the background and tells their progress by events.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Ends its line, whereas step() below leaves its line open so that the result mark lands right
// behind the text.
void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

bool nonblocking() { return state().settings.getBool("nonblocking"); }

// The factory's text of a failed job; a failure is never reported as an empty message.
Error failedJob(const std::string& error, const char* fallback) { return Error(error.empty() ? fallback : error); }

// Closes the line that step() opened, which is why the line end is part of the mark.
void mark(printer::VNPrinter& out, bool ok) { out.CustomColorPrint(ok ? "GREEN" : "RED", ok ? "[OK]\n" : "[KO]\n"); }

// A wait for the job state of `Rec` about `awaited` reaching one of two statuses; the state that
// ended it goes into *ended.
template <class Rec>
EventWait awaitJob(const char* event, std::pair<Rec, Error> (EventMsg::*decode)() const, UUID Rec::*id,
                   const UUID& awaited, std::vector<std::string> statuses, Rec* ended) {
  // The export and import records keep their UUID in members of different names, so the caller
  // passes the decoder and a pointer to the member, and both jobs share this one filter.
  EventWait w;
  w.names = {event};
  w.awaited = awaited;
  // Captured by copy, because the lambda is called after this function has returned. `ended` is
  // the exception, as only the pointer is copied: the caller's record has to live until
  // waitForEvents is done.
  w.accept = [=](const EventMsg& m) -> Result<bool> {
    auto [rec, err] = (m.*decode)();
    if (err) return fail(err);
    // Other projects' jobs raise the same event, so a foreign UUID is passed over and the wait
    // goes on.
    if (!(rec.*id == awaited)) return false;
    // Statuses between start and end are skipped here. The callers list the failure status beside
    // the success one, since otherwise a failed job would not end the wait.
    if (std::find(statuses.begin(), statuses.end(), rec.Status) == statuses.end()) return false;
    *ended = std::move(rec);
    return true;
  };
  return w;
}

}  // namespace

// ---- Events --------------------------------------------------------------------------------------

Error initEventProjectExport(Ctx&) { return CLIRegisterToMultipleEvents({EvtProjectExport}); }

Error initEventProjectImport(Ctx&) { return CLIRegisterToMultipleEvents({EvtProjectImport}); }

// Serves both phases of an import, the handling of the uploaded archive and the import proper,
// each with its own pair of statuses. It expects an open step line, which its mark closes.
Error waitForImportEvent(const std::string& success, const std::string& failure, const UUID& awaited) {
  auto out = cliPrinter();
  if (!out) return out.error();
  VNImportProjectState ended;
  EventWait wait =
      awaitJob<VNImportProjectState>(EvtProjectImport, &EventMsg::DecodeImportProject,
                                     &VNImportProjectState::FuturePrjID, awaited, {success, failure}, &ended);
  if (Error e = waitForEvents(wait)) return e;
  // The filter lets through just the two statuses, so whatever is not the success is the failure.
  const bool ok = ended.Status == success;
  mark(**out, ok);
  // Printed before the failure is returned, so that the final state of a failed job is shown as
  // well.
  if (Error e = printRecord(**out, ended, false, displayNothing)) return e;
  if (!ok) return failedJob(ended.Error, "the project import failed");
  return {};
}

// ---- Export --------------------------------------------------------------------------------------

Error startExportProject(Ctx& x) {
  banner(x.out, "-- Project export requested by user --");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  // Read ahead of the request: a flag that cannot be read ends the command with no job started.
  auto shallow = x.flag("shallow");
  if (!shallow) return shallow.error();

  step(x.out, fmt::format("Requesting export of project \"{}\"...\t", displayText(project->Slug)));
  VNExportProjectState started;
  // `started` receives the factory's reply, whose project UUID is needed below to recognise the
  // job's events.
  if (Error e = x.factory().ProjectExport(project->ID.toString(), &started, *shallow)) return stepResult(x.out, e);
  (void)stepResult(x.out, {});
  x.out.ForceFlush();
  // The job is then still running, so nothing is awaited or downloaded; downloadExportProject can
  // fetch the archive in a later command.
  if (nonblocking()) return {};

  step(x.out, "Waiting for export to be complete...\t");
  // A reply without the UUID would leave nothing to wait for: the project's own stands then.
  const UUID awaited = started.ProjectID.isNil() ? project->ID : started.ProjectID;
  VNExportProjectState ended;
  EventWait wait =
      awaitJob<VNExportProjectState>(EvtProjectExport, &EventMsg::DecodeExportProject, &VNExportProjectState::ProjectID,
                                     awaited, {VNStateExportProjectDone, VNStateExportProjectFailed}, &ended);
  if (Error e = waitForEvents(wait)) return e;
  const bool ok = ended.Status == VNStateExportProjectDone;
  mark(x.out, ok);
  if (Error e = printRecord(x.out, ended, false, displayNothing)) return e;
  if (!ok) return failedJob(ended.Error, "the project export failed");
  // Reached only with the Done status. The archive is asked for under the ID of the project named
  // on the command line, even where the wait used the UUID of the reply.
  return downloadExportedPrj(x, project->ID);
}

// Reads the state once and waits for nothing, so a running job is shown as it stands at that
// moment.
Error getExportProject(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNExportProjectState st;
  if (Error e = x.factory().ProjectGetExportState(project->ID.toString(), st)) return e;
  return printRecord(x.out, st, *verbose, displayExportState);
}

// Does not look at the export state first: whether there is an archive to fetch is left for the
// factory to answer.
Error downloadExportProject(Ctx& x) {
  banner(x.out, "-- Archive download requested by user --");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  return downloadExportedPrj(x, project->ID);
}

// Shared by downloadExportProject and the end of startExportProject, so both commands have to
// offer the `dir` flag.
Error downloadExportedPrj(Ctx& x, const UUID& project) {
  auto dir = x.text("dir");
  if (!dir) return dir.error();
  step(x.out, "Downloading the archive...\t");
  // The step text has no line end and the transfer can take long; without the flush the text could
  // stay in the buffer until the download is over.
  x.out.ForceFlush();
  auto written = x.factory().ProjectExportDownload(project.toString(), *dir);
  if (!written) return stepResult(x.out, written.error());
  (void)stepResult(x.out, {});
  return x.out.CustomColorPrintF("CYAN", "Path to the exported project archive: {}\n", *written);
}

// ---- Import --------------------------------------------------------------------------------------

Error startImportProject(Ctx& x) {
  banner(x.out, "-- Project import requested by user --");
  auto file = x.text("file");
  if (!file) return file.error();
  struct stat st {};
  // Catches a mistyped path before the upload. Other stat failures, such as a directory that may
  // not be searched, do not stop here and are left to the upload; the contents of `st` are not
  // used.
  if (::stat(file->c_str(), &st) != 0 && errno == ENOENT)
    return Error::make("the file '{}' does not exists on the machine", *file);
  auto interactive = x.flag("interactive");
  if (!interactive) return interactive.error();
  const bool quick = nonblocking();

  step(x.out, "Uploading the project archive...\t");
  x.out.ForceFlush();
  VNImportProjectState uploaded;
  if (Error e = x.factory().ProjectImportUpload(*file, uploaded)) return stepResult(x.out, e);
  // Without blocking, the import is requested right after the upload's reply. Otherwise the
  // factory must first finish handling the archive, and a failure there ends the command before
  // any import is requested.
  if (quick) {
    (void)stepResult(x.out, {});
  } else if (Error e = waitForImportEvent(VNStateImportProjectUploadManageInfoDone,
                                          VNStateImportProjectUploadManageInfoFailed, uploaded.FuturePrjID)) {
    return e;
  }

  // The nonblocking setting wins over the interactive flag: with both set there is no pause.
  if (*interactive && !quick) {
    x.out.CustomColorPrintLn("RESET", "Please hit \"Enter\" to request the project import on the factory...");
    x.out.ForceFlush();
    // Whatever is typed, and an input that ends or fails, all mean: go on.
    (void)readAnswerWord(STDIN_FILENO);
    x.out.CustomColorPrintLn("RESET", "");
  }

  step(x.out, "Requesting for project import...\t");
  VNImportProjectState requested;
  // The UUID given in the upload's reply ties the two requests together: it tells the factory
  // which uploaded archive to import.
  if (Error e = x.factory().ProjectImport(uploaded.FuturePrjID.toString(), &requested)) return stepResult(x.out, e);
  (void)stepResult(x.out, {});
  x.out.ForceFlush();
  if (quick) return {};

  step(x.out, "Waiting for import to be complete...\t");
  // Same fallback as for the export: a reply with a nil UUID would match no event of this import,
  // so the upload's UUID is awaited instead.
  const UUID awaited = requested.FuturePrjID.isNil() ? uploaded.FuturePrjID : requested.FuturePrjID;
  return waitForImportEvent(VNStateImportProjectDone, VNStateImportProjectFailed, awaited);
}

Error getImportProject(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // One reading of the state, like getExportProject, with no wait for the import to end.
  VNImportProjectState st;
  if (Error e = x.factory().ProjectGetImportState(project->ID.toString(), st)) return e;
  return printRecord(x.out, st, *verbose, displayImportState);
}

}  // namespace vn::cmd
