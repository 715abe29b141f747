// The distributions: their list and view, and for administrators their import from the build
// system and their update (a refresh of the package list, a new sub-version or description).
#include "cmd/distributions/distributions.h"

#include <fmt/format.h>

#include "cmd/admin/admin.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "core/strings.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;
using bckapi::VNCliDistribution;
using bckapi::VNCliDistributions;

namespace {

// The cells must stay in the order in which _printOneDistro writes a table row, because the tabs
// alone pair a title with its column.
const char* const kDistroHeader = "ID\t Slug\t Version\t Architectures\t RPMs_number";
constexpr int kDistroBlockLines = 7;

// A list reply as the pager hands it on: raw mode writes the whole envelope.
struct DistroPage {
  VNCliDistributions env;
  ojson toJson() const { return vnapiv1::toJson(env); }
};

// Cuts blanks at both ends and keeps those inside. Text of blanks only must return early, since
// there is no first character for substr to start from. " 120 (x86_64), 80 (i686)" becomes "120
// (x86_64), 80 (i686)".
std::string stripBlanks(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r\v\f") - first + 1);
}

// Writes the text without a line end, so that stepOK or stepResult can put its mark after the tab
// that closes the text.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

}  // namespace

// ---- Handlers ----------------------------------------------------------------------------------

Error listDistributions(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  printer::PrintPagesParam<DistroPage> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kDistroBlockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<DistroPage>> {
    x.out.ForceFlush();
    printer::Page<DistroPage> got;
    if (Error e = x.factory().VNDistrosGetByPage(got.data.env, page, perPage)) return fail(e);
    // The paging comes from the reply and not from the arguments, so the pager goes by the page
    // size and total the factory answered with.
    got.paging = {got.data.env.Page, got.data.env.PerPage, got.data.env.TotalEntries};
    return got;
  };
  param.DisplayCB = [](const DistroPage& p, bool v, printer::TabWriter& w) { return printDistros(p.env, v, w); };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error getDistribution(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto distro = genericGetPrjFromArgs(x.args, false);
  if (!distro) return distro.error();
  VNCliDistribution d;
  if (Error e = x.factory().VNDistroGet(d, distro->ID)) return e;
  return printRecord(x.out, d, *verbose, displayOneDistro);
}

// Serves both add and update, so each of the two commands must declare --sub-version and
// --description. A flag left off arrives as the default that its own command declares.
Result<std::map<std::string, std::string>> getAddUpdateCommonInfo(Ctx& x) {
  std::map<std::string, std::string> info;
  auto id = getNThArg(1, x.args, "no distribution ID argument in the command line",
                      "an distribution ID is required for the wanted operation, please provide one");
  info["distro-id"] = id ? *id : "";
  if (!id) return fail(id.error());
  for (const char* name : {"sub-version", "description"}) {
    auto v = x.text(name);
    if (!v) return fail(v.error());
    info[name] = *v;
  }
  return info;
}

// Reads the argument and flags before the first step line, so a bad command line fails before the
// import is requested. Unless nonblocking is set, the call then lasts until waitForStableProject
// returns for the project in the reply.
Error addDistribution(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Distribution import requested by user --");
  auto info = getAddUpdateCommonInfo(x);
  if (!info) return info.error();
  auto version = x.text("version");
  if (!version) return version.error();
  auto tag = x.text("tag");
  if (!tag) return tag.error();
  const std::string& name = (*info)["distro-id"];

  step(x.out, fmt::format("Requesting the import of \"{}\" on the factory...\t", displayText(name)));
  VNProjectFull body;
  body.Description = (*info)["description"];
  VNProjectFull reply;
  if (Error e = x.factory().ProjectMngtImport(name, *version, (*info)["sub-version"], *tag, body, &reply))
    return stepResult(x.out, e);
  stepOK(x.out);
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  if (x.st().settings.getBool("nonblocking")) return {};

  step(x.out, fmt::format("Waiting for the import of \"{}\" to complete...\t", displayText(name + " " + *version)));
  // The line has no line end yet, so it is pushed out here for the user to see during the wait.
  x.out.ForceFlush();
  return waitForStableProject(EvtProjectStateChange, reply.ID);
}

// Runs up to two jobs in a fixed order: the refresh of the package list, then the change of
// sub-version or description. An error in the refresh or its wait returns at once, so the change
// is not attempted after it.
Error updateDistribution(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Distribution update requested by user --");
  auto info = getAddUpdateCommonInfo(x);
  if (!info) return info.error();
  auto refresh = x.flag("refresh");
  if (!refresh) return refresh.error();
  const std::string& id = (*info)["distro-id"];
  auto distro = getProjectFromIdentifier(id, false);
  if (!distro) return distro.error();

  const std::string& subVersion = (*info)["sub-version"];
  const std::string& description = (*info)["description"];
  // kKeepCurrentValue is the default of both flags, so a flag left off compares equal and counts
  // as no change. With --description alone, subVersion still equals it and change is true through
  // description only.
  const bool change = subVersion != kKeepCurrentValue || description != kKeepCurrentValue;

  if (*refresh) {
    step(x.out, fmt::format("Refresh packages list of \"{}\" in the factory...\t", displayText(id)));
    x.out.ForceFlush();
    VNProjectFull reply;
    if (Error e = x.factory().ProjectMngtRefresh(distro->ID.toString(), &reply)) return stepResult(x.out, e);
    if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
    // The wait keeps the change below from being sent while the refresh is under way. With
    // nonblocking set, the change follows the refresh request directly.
    if (!x.st().settings.getBool("nonblocking")) {
      // A reply without an ID falls back to the ID resolved above, as the wait needs a project to
      // watch for.
      if (Error e = waitForStableProject(EvtProjectStateChange, reply.ID.isNil() ? distro->ID : reply.ID)) return e;
    }
  }

  if (change) {
    // The change is the projects group's update: its own pre-run (the event subscriptions)
    // and handler run here, on the flags this command was given; the root pre-run has run.
    auto found = x.cmd.root().find({"projects", "update", distro->Slug});
    if (!found) return found.error();
    // The lookup gives the command and the words left over; rest then holds the slug, which the
    // handler receives as its argument.
    auto [update, rest] = *found;
    // Only a value that was given is passed on, so the other flag keeps the default that 'projects
    // update' declares for it.
    if (subVersion != kKeepCurrentValue) {
      if (Error e = update->flags().set("sub-version", subVersion)) return e;
    }
    if (description != kKeepCurrentValue) {
      if (Error e = update->flags().set("description", description)) return e;
    }
    x.out.CustomColorPrintLn("RESET");
    x.out.ForceFlush();
    if (update->preRunE) {
      if (Error e = update->preRunE(*update, rest)) return e;
    }
    if (!update->runE) return Error::make("the command 'projects update' cannot be run");
    if (Error e = update->runE(*update, rest)) return e;
  }
  return {};
}

// ---- Displays ----------------------------------------------------------------------------------

Error printDistros(const VNCliDistributions& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.Distros.size(); ++i) {
    // The header belongs to the table form and waits for a first entry, so an empty page writes
    // nothing at all. Verbose blocks get an empty line between them instead, not before the first
    // or after the last.
    if (!verbose && i == 0) manageHeaderPrint(kDistroHeader, w);
    if (verbose && i > 0) w.println();
    if (Error e = _printOneDistro(page.Distros[i], verbose, false, w)) return e;
  }
  return {};
}

// Passing true for single makes the row stand alone: _printOneDistro adds the header itself and
// shows the whole UUID. A list passes false and gets the short form unless --notrunc is set.
Error displayOneDistro(const VNCliDistribution& d, bool verbose, printer::TabWriter& w) {
  return _printOneDistro(d, verbose, true, w);
}

// Collects the architecture names and package counts first, then writes them either as a labelled
// block or as one table row. The verbose test comes first, so with it single has no effect.
Error _printOneDistro(const VNCliDistribution& d, bool verbose, bool single, printer::TabWriter& w) {
  std::vector<std::string> arches, counts;
  for (const auto& a : d.Architectures) {
    if (!a.Set) continue;
    arches.push_back(displayText(a.ID));
    // An architecture may have no count; it is then listed without one, and counts is shorter than
    // arches. The architecture in brackets after each count keeps the two lists readable together.
    auto n = d.NbRPMsPerArch.find(a.ID);
    // The blank in the format puts a space before a number that is not negative: 120 for x86_64
    // gives " 120 (x86_64)". The verbose form strips the one at the front of the joined text.
    if (n != d.NbRPMsPerArch.end()) counts.push_back(fmt::format("{: d} ({})", n->second, displayText(a.ID)));
  }
  if (verbose) {
    w.println("ID:\t", d.ID.toString());
    w.println("Slug:\t", displayText(d.Slug));
    w.println("Name:\t", displayText(d.Name));
    w.println("Version:\t", displayText(d.Version));
    w.println("SubVersion:\t", displayText(d.SubVersion));
    w.println("Description:\t", displayText(d.Description));
    w.println("Architectures:\t", join(arches, ","));
    return w.println("RPMs_number:\t", stripBlanks(join(counts, ",")));
  }
  if (single) w.println(kDistroHeader);
  std::string version = displayText(d.Version);
  if (!d.SubVersion.empty()) version += " (" + displayText(d.SubVersion) + ")";
  return w.println(UUIDFormat(single, d.ID), "\t", displayText(d.Slug), "\t", version, "\t", join(arches, ","), "\t",
                   join(counts, ","));
}

// ---- Tree --------------------------------------------------------------------------------------

void initDistributionsCmd(cli::Command& root) {
  const bool admin = isAdminOnAnyFactory();
  auto& distros =
      add(root, {.use = "distributions", .aliases = {"distros"}, .shortHelp = "Distributions commands group"});

  addVerbose(add(distros, {.use = "list",
                           .aliases = {"ls"},
                           .shortHelp = "List the available distributions on velnora factory",
                           .run = listDistributions}));
  addVerbose(add(distros, {.use = "get <distro-ID>",
                           .shortHelp = "Get the properties of a distribution",
                           .run = getDistribution,
                           .needs = need::completeArgs,
                           .completeArgs = getListExtPrjsAsTab}));

  auto& pkgs = add(distros, {.use = "packages",
                             .aliases = {"pkgs"},
                             .shortHelp = fmt::format("Subcommands group relative to {} packages", "distribution")});
  // The last argument is false because the command's own argument is the distribution, so these
  // commands get no --distribution flag.
  initPackagesCmds(pkgs, "distro-ID", false);

  // The pre-run initEventProject comes before the handler, so that project events are already
  // subscribed to when addDistribution starts to wait.
  auto& imp =
      add(distros, {.use = "add <distro-ID>",
                    .aliases = {"import"},
                    .shortHelp = "Add/Import a distribution, existing in Koji, in the factory",
                    .longHelp = "Add/Import a distribution, existing in Koji, in the factory.\nvn-cli request the "
                                "backend to retrieve from Koji (through Pallwick) all the information about the "
                                "distribution and the applications it contains. All of those are then saved in "
                                "backend database.",
                    .run = addDistribution,
                    .needs = need::events,
                    .preRun = initEventProject,
                    .hidden = !admin});
  // The handler reads these flags by name, so the names must match there. One that is left off is
  // sent to the factory as an empty string.
  imp.flags().String("version", "v", "", "[Optional] Version of the distribution to set in database");
  imp.flags().String("sub-version", "", "", "[Optional] SubVersion of the distribution to set in database");
  imp.flags().String("tag", "t", "", "Koji tag name to import");
  imp.flags().String("description", "d", "", "[Optional] Description of the imported distribution to create");

  auto& upd = add(distros, {.use = "update <distro-ID>",
                            .shortHelp = "Update a distribution in the factory",
                            .longHelp = "Update a distribution in the factory.\nvn-cli request the factory to update "
                                        "information about the distribution specified. If '--refresh' is used, the "
                                        "packages list is updated.",
                            .run = updateDistribution,
                            .needs = need::completeArgs | need::events,
                            .preRun = initEventProject,
                            .completeArgs = getListExtPrjsAsTab,
                            .hidden = !admin});
  // Unlike the empty default of add, kKeepCurrentValue lets updateDistribution tell that the flag
  // was left off.
  upd.flags().String("sub-version", "", kKeepCurrentValue,
                     "[Optional] SubVersion of the distribution to set in database");
  upd.flags().Bool("refresh", "r", false,
                   "Request the factory to refresh the packages list for an already imported distribution");
  upd.flags().String("description", "d", kKeepCurrentValue,
                     "[Optional] Description of the imported distribution to create");
}

}  // namespace vn::cmd
