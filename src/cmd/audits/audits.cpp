// The audit commands: starting an audit of a build and waiting for its end, the catalogue, the
// audits of an application, one audit with its detailed results, and its log files.
#include "cmd/audits/audits.h"

#include <nlohmann/json.hpp>

#include "cmd/applications/files.h"
#include "cmd/builds/builds.h"
#include "cmd/builds/downloads.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/text.h"
#include "utils/url.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The columns must stay in step with the row that _printOneAudit writes in its short form: ID,
// application slug, status, then the four counts joined by slashes.
const char* const kAuditsHeader = "ID\t App.\t Status\t Success/Fail/Skip/Total";
// Same rule for the short rows of printAuditTools: name, version, type, language.
const char* const kToolsHeader = "Name\t Version\t Type\t Language";

}  // namespace

// ---- Choice of an audit --------------------------------------------------------------------------

Result<std::int64_t> getLatestAudit(const std::string& application) {
  // Asks for page 1 with one entry in descending order, so the factory does the sorting and a
  // single record travels. An application without audits is an error here, since callers need an
  // ID to go on.
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  VNAudits newest;
  if (Error e = (*api)->ApplicationsAuditsListGetByPage(application, newest, 1, 1, "desc")) return fail(e);
  if (newest.Audits.empty()) return fail("no audit has been found for this application");
  return newest.Audits.front().ID;
}

Result<std::int64_t> getAuditIDFromArgs(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& forceFlag, const UUIDFromArgsFn& resolver) {
  // The force flag settles an ambiguity: an argument made of digits could be an audit ID or an
  // application's name. Without the flag "1234" is taken as audit 1234; with it, the same text
  // goes to the resolver as an application.
  auto force = c.flags().getBool(forceFlag);
  if (!force) {
    logFlagError(forceFlag);
    return fail(force.error());
  }
  auto arg = getNThArg(1, args, "no app/audit ID argument in the command line",
                       "an app/audit ID is required for the wanted operation, please provide one");
  if (!arg) return fail(arg.error());
  if (!*force) {
    // Text that is not a decimal integer is no error; it falls through to the resolver below.
    if (auto n = utils::parseDecimalInt(*arg)) return *n;
  }
  // The resolver receives the whole argument list and picks the application itself. Its latest
  // audit then stands for it.
  auto [app, err] = resolver(c, args);
  if (err) return fail(err);
  return getLatestAudit(app.toString());
}

// ---- Handlers ----------------------------------------------------------------------------------

Error auditApplication(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Application audit requested by user --");
  // The flags are read before the build is resolved, so a flag that cannot be read fails without a
  // request.
  auto tool = x.text("tool");
  if (!tool) return tool.error();
  auto options = x.repeated("option");
  if (!options) return options.error();
  auto excludes = x.list("exclude");
  if (!excludes) return excludes.error();
  // The argument may name a build or an application, and the force flag works as it does for
  // audits.
  auto build = getBuildIDFromArgs(x.cmd, x.args, "force-app", kKindApplication, getAppUUIDCallBack, true);
  if (!build) return build.error();
  const std::string buildID = std::to_string(*build);

  // Without --tool, the audit settings stored with the application are used. The command knows
  // only the build, so the build is fetched first to learn which application it belongs to. When
  // --tool is given, the stored options and exclusions are ignored as well.
  if (tool->empty()) {
    VNBuildFull b;
    if (Error e = x.factory().BuildGet(b, buildID)) return e;
    VNApplicationFull app;
    if (Error e = x.factory().ApplicationGet(b.Parent.ApplicationID.toString(), "", app)) return e;
    auto stored = convertAppAuditsToolsToStrSlices(app.AuditsConf);
    if (!stored) return stored.error();
    if (stored->tool.empty())
      return Error::make("no tool specified or found for the application '{}'", displayText(app.Slug));
    *tool = stored->tool;
    // Options and exclusions are replaced independently, and just where the command line gave
    // none. Passing --option alone therefore keeps those options while taking the tool and
    // exclusions from the stored settings. The lists are never merged.
    if (options->empty()) *options = stored->options;
    if (excludes->empty()) *excludes = stored->excludes;
  }

  // Checked before the request goes out, so a refused combination starts no audit.
  auto items = checkAndPrepareToolsRequest(*tool, *options, *excludes);
  if (!items) return items.error();
  AuditStruct request;
  request.Audit = std::move(*items);
  VNAudit audit;
  if (Error e = x.factory().ApplicationBuildAudit(buildID, request, &audit)) return e;
  x.out.CustomColorPrint("RESET",
                         fmt::format("Auditing the application on build \"{}\" (audit ID: {})...\t", *build, audit.ID));
  if (Error e = printRecord(x.out, audit, false, displayNothing)) return e;
  // The audit has been accepted at this point, so the step is reported as done although the audit
  // itself may still be running.
  if (x.st().settings.getBool("nonblocking")) {
    stepOK(x.out);
    return {};
  }
  // The step line has no line end yet; flushing shows it before what may be a long wait.
  x.out.ForceFlush();

  EventWait wait;
  wait.names = {EvtAuditStateChange};
  // Audits have no UUID: an error about one comes without an object UUID, and ends the wait.
  wait.unnamedIsAwaited = true;
  // The closure refers to the local audit and printer, which is sound because waitForEvents
  // returns before they go out of scope.
  wait.accept = [&](const EventMsg& m) -> Result<bool> {
    auto [got, err] = m.DecodeAudit();
    if (err) {
      x.out.CustomColorPrint("RED", "[KO]\n");
      return fail(err);
    }
    // Audits are told apart by their number. Events about other audits are skipped, including
    // their failures, which must not end this wait.
    if (got.ID != audit.ID) return false;
    // "closed" is the successful end. A status that is neither this nor one of the two below keeps
    // the wait going.
    if (got.Status == "closed") return true;
    // A final state other than success ends the wait too: waiting on would never end.
    if (got.Status == VNBuildTaskStatusFailed || got.Status == VNBuildTaskStatusCanceled) {
      x.out.CustomColorPrint("RED", "[KO]\n");
      return failf("the audit {} ended with the status \"{}\"", audit.ID, displayText(got.Status));
    }
    return false;
  };
  if (Error e = waitForEvents(wait)) return e;
  stepOK(x.out);
  return {};
}

Error auditsListTools(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  AuditStruct catalogue;
  if (Error e = x.factory().VNAuditToolsList(catalogue)) return e;
  // The verbose flag selects between a table row and a block of fields for each tool; the
  // catalogue requested is the same.
  return printRecord(x.out, catalogue, *verbose, printAuditTools);
}

Error auditsList(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  const std::string id = app->ID.toString();
  // The printer asks for pages through one callback and shows them through the other, so a page is
  // fetched when it is needed and not all at once.
  printer::PrintPagesParam<ListPage<VNAudit>> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kAuditBlockLines;
  // Captures by reference, including the ID string. That holds because InteractivelyPrintPages is
  // called within this function, while those locals still exist.
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNAudit>>> {
    x.out.ForceFlush();
    VNAudits reply;
    if (Error e = x.factory().ApplicationsAuditsListGetByPage(id, reply, page, perPage, "")) return fail(e);
    printer::Page<ListPage<VNAudit>> got;
    // The paging values come from the reply and not from what was asked for, so the printer works
    // with what the factory actually returned.
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    // Moved out after the paging values are read; the reply is not used again.
    got.data.items = std::move(reply.Audits);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNAudit>& p, bool v, printer::TabWriter& w) {
    return displayAudits(p.items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error auditsGetAndDisplay(Ctx& x) {
  auto id = getAuditIDFromArgs(x.cmd, x.args, "force-app", getAppUUIDCallBack);
  if (!id) return id.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNAuditFull audit;
  if (Error e = x.factory().VNAuditGet(std::to_string(*id), audit)) return e;
  return printRecord(x.out, audit, *verbose, displayOneAudit);
}

Error auditGetLogs(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Retrieving audit logs -----");
  auto id = getAuditIDFromArgs(x.cmd, x.args, "force-app", getAppUUIDCallBack);
  if (!id) return id.error();
  VNAuditFull audit;
  if (Error e = x.factory().VNAuditGet(std::to_string(*id), audit)) return e;
  // The parsed value is dropped; the point is to fail on an unusable base URL before the download
  // directory is created.
  if (auto parsed = utils::parseURL(audit.BaseURL); !parsed) return parsed.error();
  auto dir = manageDownloadDir(x.cmd);
  if (!dir) return dir.error();

  x.out.CustomColorPrint("RESET", fmt::format("Downloading logs for audit \"{}\"...\t", *id));
  x.out.ForceFlush();
  // Remembers a failure without leaving the loop, so one missing log does not keep the user from
  // getting the others.
  bool failed = false;
  for (const auto& name : audit.Logs) {
    auto file = resultFileOf(audit.BaseURL, name);
    // Working out the file's address and downloading it can both fail, and both end in the same
    // error variable. The first failure skips the download, and the message below then falls back
    // to the name as listed in the audit.
    Error err = file ? downloadResultFile(file->url, *dir + "/" + file->name).second : file.error();
    if (err) {
      x.out.CustomColorPrint("RED", fmt::format("A problem appeared while downloading \"{}\": {}\n",
                                                displayText(file ? file->name : name), err.message()));
      failed = true;
    }
  }
  // After a failure the step line already holds error messages, so no OK is added. The directory
  // is still announced because some logs may have arrived.
  if (!failed) stepOK(x.out);
  x.out.CustomColorPrint("CYAN", fmt::format("The audit logs for audit \"{}\" are available in: {}\n", *id, *dir));
  // The other files are there, but a run that missed one is no success.
  if (failed) return Error("at least one error appeared during the download(s)");
  return {};
}

// ---- Displays ----------------------------------------------------------------------------------

Error printAuditTools(const AuditStruct& catalogue, bool verbose, printer::TabWriter& w) {
  // The catalogue is nested, and flattening it gives one row per line of output, which the table
  // and the block form both use.
  const auto rows = convertToFlatAuditStruct(catalogue.Audit);
  // The catalogue is one object: its header is written whatever --noheader says.
  if (!verbose) w.println(kToolsHeader);
  bool first = true;
  for (const auto& r : rows) {
    if (!verbose) {
      w.println(displayText(r.Name), "\t", displayText(r.Version), "\t", displayText(r.AuditType), "\t",
                displayText(r.Language));
      continue;
    }
    // The blank line goes before each block except the first, so the output neither begins nor
    // ends with one.
    if (!first) w.println();
    first = false;
    w.println("Name:\t", displayText(r.Name));
    w.println("Version:\t", displayText(r.Version));
    w.println("Summary:\t", displayText(r.Summary));
    w.println("Language:\t", displayText(r.Language));
    w.println("Type:\t", displayText(r.AuditType));
    w.println("Category:\t", displayText(r.AuditCategory));
  }
  return {};
}

Error displayAudits(const List<VNAudit>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    // The header is tied to the first row, so an empty page prints nothing at all. Blocks carry
    // their own labels and need no header.
    if (!verbose && i == 0) manageHeaderPrint(kAuditsHeader, w);
    if (verbose && i > 0) w.println();
    // Passes false for single, because the header has been dealt with here; true would repeat it
    // before each row.
    if (Error e = _printOneAudit(page[i], verbose, false, w)) return e;
  }
  return {};
}

// A single audit comes with its full record, so nothing has to be converted. Passing true makes
// the short form write its own header.
Error displayOneAudit(const VNAuditFull& audit, bool verbose, printer::TabWriter& w) {
  return _printOneAudit(audit, verbose, true, w);
}

// Converts the short record into the full type through JSON so that lists and single audits share
// one layout. Fields the short record lacks keep their defaults.
Error _printOneAudit(const VNAudit& audit, bool verbose, bool single, printer::TabWriter& w) {
  VNAuditFull full;
  if (Error e = fromJson(toJson(audit), full)) return e;
  return _printOneAudit(full, verbose, single, w);
}

// Used for the overall report and again for each tool's report, so the two show the same
// severities in the same order and can be compared line by line.
Error _printCodeAuditResults(const bckapi::VNAuditCodeReport& r, printer::TabWriter& w) {
  w.println("Info:\t", r.Info);
  w.println("Unknown:\t", r.Unknown);
  w.println("Low:\t", r.Low);
  w.println("Medium:\t", r.Medium);
  w.println("High:\t", r.High);
  w.println("Critical:\t", r.Critical);
  return w.println("Total:\t", r.Total);
}

Error _printOneAudit(const VNAuditFull& a, bool verbose, bool single, printer::TabWriter& w) {
  if (!verbose) {
    if (single) w.println(kAuditsHeader);
    // The last column packs the counts together: 3 successes, 1 failure and 0 skipped out of 4
    // print as "3/1/0/4". The order must match the header.
    return w.println(a.ID, "\t", displayText(a.Parent.AppSlug), "\t", displayText(a.Status), "\t",
                     fmt::format("{}/{}/{}/{}", a.SuccessNb, a.FailedNb, a.SkippedNb, a.TotalNb));
  }
  w.println("ID:\t", a.ID);
  w.println("Build SRPM ID:\t", displayText(a.Parent.BuildID));
  w.println("Application:\t", displayText(a.Parent.AppSlug));
  w.println("Project:\t", displayText(a.Parent.ProjectSlug));
  w.println("Environment:\t", displayText(a.Parent.EnvName));
  w.println("Status:\t", displayText(a.Status));
  w.println("Success:\t", a.SuccessNb);
  w.println("Fail:\t", a.FailedNb);
  w.println("Skip:\t", a.SkippedNb);
  w.println("Total:\t", a.TotalNb);
  w.println("Creation time:\t", a.CreatedAt);
  w.println("Update time:\t", a.UpdatedAt);
  Error e = w.println("User launcher:\t", displayText(a.UserLauncherPseudo));
  // The detailed section depends on this mark in the record. Without it the summary is complete
  // and the result of its last write is returned.
  if (!a.FullData) return e;
  w.println();
  w.println("[Detailed results]");
  w.println();
  for (const auto& item : a.Result.Audit) {
    bckapi::VNAuditResults results;
    // Each entry is kept as raw JSON and decoded here. Decoding comes before the item's first line
    // is written, so a malformed entry stops the display without leaving a half-printed item,
    // though earlier ones are already out.
    if (Error de = fromJson(item.Entry.get(), results)) return de;
    w.println("Type:\t", displayText(item.Type));
    w.println("Overall results:");
    if (Error pe = _printCodeAuditResults(results.TotalReport, w)) return pe;
    // The reports per tool follow the overall one, each set off by a blank line. An item without
    // any shows its totals alone.
    for (const auto& tool : results.Analyse) {
      w.println();
      w.println("Tool:\t", displayText(tool.Tool));
      if (Error pe = _printCodeAuditResults(tool.Report, w)) return pe;
    }
  }
  return {};
}

}  // namespace vn::cmd
