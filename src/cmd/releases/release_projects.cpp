// Released projects: the `project-releases` group, their deployment on boards with its wait,
// their completions and displays. Their identification lives with the projects, which meet
// released projects as parents.
#include <fmt/format.h>

#include "cmd/accounts/members.h"
#include "cmd/boards/boards.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"
#include "cmd/releases/releases_common.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/bckapi/bck_members.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one released project takes as a labelled block, for the pager's page size.
constexpr int kRelProjectBlockLines = 13;
// Goes into the deletion question and the shared member commands, so a change shows in both.
constexpr const char* kKindWord = "released project";
// Shown when a released project has no description.
constexpr const char* kNotSet = "[Not set]";
// The deployment status that ends the wait of `deploy --wait`; the comparison is exact, case
// included.
constexpr const char* kFinished = "finished";

// Leaves the line open, so that the result of the step is printed after its text.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// Proposes pseudos for the released project named by the first argument: its members, or the users
// who can be invited when `toInvite` is true. A failure at any stage gives an empty proposal,
// since a completion cannot show an error.
cli::Completions relProjectMembers(const std::vector<std::string>& args, bool toInvite, const std::string& search) {
  cli::Completions out = releases_detail::noFiles();
  auto release = genericGetRelPrjFromArgs(args, false);
  if (!release) return out;
  auto api = factoryAPI();
  if (!api) return out;
  VNAllMembers all;
  if ((*api)->GenericMembersGetAll(release->ID, bckapi::kRelProjectMembersTmpl, toInvite, search, all)) return out;
  for (const auto& m : all.Data) out.values.push_back(m.Pseudo);
  return out;
}

// Logs a read failure and still returns it, so callers only have to pass the error on.
Result<std::string> readText(cli::Command& c, const std::string& name) {
  auto v = c.flags().getString(name);
  if (!v) logFlagError(name);
  return v;
}

}  // namespace

// ---- Identification and record -----------------------------------------------------------------

Result<VNReleaseProjectFull> genericGetRelPrjFromArgs(const std::vector<std::string>& args, bool full) {
  // Rejects a missing or empty first argument before the factory is asked. `full` is passed down:
  // `get` and the RPM completion need the whole record, the other callers do not.
  auto id = getNThArg(1, args, "No project ID argument in the command line",
                      "A project ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getRelProjectFromIdentifier(*id, full);
}

// Both flags are read before the record is changed, so a failure on the description does not leave
// a new name behind.
Error prepareRelProjectStruct(cli::Command& c, VNReleaseProject& release, bool creation) {
  auto name = readText(c, "name");
  if (!name) return name.error();
  auto description = readText(c, "description");
  if (!description) return description.error();
  // An update copies only what was given: with --description "new" alone, the name flag holds
  // kKeepCurrentValue and the old name stays. An empty text is a real value and clears the field.
  // With creation = true both flags are copied unconditionally.
  if (creation || *name != kKeepCurrentValue) release.Name = *name;
  if (creation || *description != kKeepCurrentValue) release.Description = *description;
  return {};
}

// ---- Events --------------------------------------------------------------------------------------

Error initEventProjectDeploy(Ctx&) { return CLIRegisterToMultipleEvents({EvtDeploymentStateChange}); }

// ---- Completions -------------------------------------------------------------------------------

cli::Completions getRelProjectsOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                    const std::string& toComplete) {
  // `args` holds the arguments already complete: while it is empty the released project itself is
  // being typed, after that the people.
  if (args.empty()) return getListReleasedPrjsAsTab(c, args, toComplete);
  // What has been typed goes along as the search text, so the factory can narrow the candidates.
  return relProjectMembers(args, true, toComplete);
}

cli::Completions getRelProjectsOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                              const std::string& toComplete) {
  if (args.empty()) return getListReleasedPrjsAsTab(c, args, toComplete);
  // Here the search is empty: the members are requested without regard to what has been typed.
  return relProjectMembers(args, false, "");
}

// The roles belong to the kind of object, so neither the project named nor the text typed changes
// the proposal.
cli::Completions getRelProjectsRolesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getObjectRolesAsTab(VNCliObjReleaseProject);
}

// Completes --rpms of `deploy` from what is already on the command line: the released project as
// first argument and, when given, --architecture. Before the project is named there is nothing to
// propose.
cli::Completions getRPMsListAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string&) {
  cli::Completions out = releases_detail::noFiles();
  // The full record is requested because the architectures and the distribution slug are used
  // below.
  auto release = genericGetRelPrjFromArgs(args, true);
  if (!release) return out;
  auto given = c.flags().getString("architecture");
  // A flag that cannot be read counts as not given; a completion goes on with the default choice
  // instead of failing.
  std::string arch = given ? *given : "";
  // Without --architecture the first one marked Set is taken: with A not set, B set and C set, the
  // choice is B. If none is marked, the text stays empty and is sent so.
  if (arch.empty()) {
    for (const auto& a : release->Architectures) {
      if (a.Set) {
        arch = a.ID;
        break;
      }
    }
  }
  auto api = factoryAPI();
  if (!api) return out;
  VNRepoInfoRpm rpms;
  // The RPMs are looked up for one release, one architecture and one distribution together, so
  // another --architecture can change the proposal.
  if ((*api)->GetReleasedProjectRPMSList(release->ID.toString(), arch, release->DistributionSlug, rpms)) return out;
  for (const auto& r : rpms.Res) out.values.push_back(r.Name);
  return out;
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneProjectReleased(const VNReleaseProjectFull& r, bool verbose, bool single, printer::TabWriter& w) {
  if (!verbose) {
    // displayRelProjects prints the header of a list itself, so it is written here for a lone
    // record only.
    if (single) w.println(releases_detail::kReleaseHeader);
    // The four values follow the columns of the shared kReleaseHeader, and must keep its order.
    // The UUID is written whole, in a list as well.
    return w.println(r.ID.toString(), "\t", displayText(r.Slug), "\t", displayText(r.Version), "\t",
                     displayText(r.Parent.Slug));
  }
  // Gathered first so that they share one line: two architectures "a" and "b" give "a, b", and
  // none gives an empty value. All are listed, whether marked Set or not.
  std::vector<std::string> arches;
  for (const auto& a : r.Architectures) arches.push_back(displayText(a.ID));
  // The thirteen labelled lines from here to "Short release naming" are the 13 of
  // kRelProjectBlockLines. A line added or removed here has to be counted there too, or the
  // pager's page size drifts.
  w.println("ID:\t", r.ID.toString());
  w.println("Name:\t", displayText(r.Name));
  w.println("Slug:\t", displayText(r.Slug));
  w.println("Reference project ID:\t", r.Parent.ID.toString());
  w.println("Reference project slug:\t", displayText(r.Parent.Slug));
  w.println("Distribution ID:\t", r.DistributionID.toString());
  w.println("Distribution slug:\t", displayText(r.DistributionSlug));
  w.println("Architecture(s):\t", join(arches, ", "));
  w.println("Version:\t", displayText(r.Version));
  w.println("Description:\t", r.Description.empty() ? std::string(kNotSet) : displayText(r.Description));
  w.println("Creation time:\t", r.CreatedAt);
  w.println("Update time:\t", r.UpdatedAt);
  Error e = w.println("Short release naming:\t", r.ShortReleaseNaming ? "true" : "false");
  // A block in a list ends here, which keeps its height fixed. The applications below vary in
  // number, so they are shown for a lone record only.
  if (!single) return e;
  // Tokens depend on FullData, but the application section after them does not: it is printed for
  // a lone record in either case.
  if (r.FullData) releases_detail::printTokens(r.ProjectAccessTokens, w);
  w.println();
  e = w.println("[Released applications]");
  // A blank line precedes each application, the first included, which sets it off from the section
  // title. Without applications the title stands alone.
  for (const auto& a : r.Apps) {
    w.println();
    w.println("Application ID:\t", a.ApplicationID.toString());
    w.println("Package name:\t", displayText(a.PackageName));
    w.println("SHA Gitpkg:\t", displayText(a.ShaGitPkg));
    w.println("Branch:\t", displayText(a.Branch));
    e = w.println("Build ID:\t", displayText(a.BuildID));
  }
  // `e` holds the result of the last line written: the title, or the last application's build ID.
  if (!r.FullData) return e;
  return releases_detail::printDetailedInfo(r.ReleaseInfo, w);
}

Error displayRelProjects(const List<VNReleaseProject>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    // One blank line between blocks and none before the first, so three records have two.
    if (verbose && i > 0) w.println();
    // Tied to the first row, so an empty page gets no header from here.
    if (!verbose && i == 0) manageHeaderPrint(releases_detail::kReleaseHeader, w);
    // single = false does two things: it keeps the header from being repeated, and it cuts the
    // long form before the applications. The first failing write ends the page.
    if (Error e = _printOneProjectReleased(releases_detail::asFull<VNReleaseProjectFull>(page[i]), verbose, false, w)) {
      return e;
    }
  }
  return {};
}

// single = true adds the header to the short form and the applications to the long one.
Error displayOneRelProject(const VNReleaseProjectFull& release, bool verbose, printer::TabWriter& w) {
  return _printOneProjectReleased(release, verbose, true, w);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listReleasedProjects(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto parentID = x.text("parent-project");
  if (!parentID) return parentID.error();
  // Keeps its default value when --parent-project is empty, and is passed to the request like
  // that.
  UUID parent;
  if (!parentID->empty()) {
    // The parent may be named by slug, name or UUID; resolving it once here spares the page
    // requests from doing it, and an unknown parent ends the command before any listing.
    auto p = getProjectFromIdentifier(*parentID, false);
    if (!p) return p.error();
    parent = p->ID;
  }
  // listPages gets the page request, the access to the records in the reply, and their display.
  // The request lambda refers to the local `parent`, which stays alive for the whole call.
  return releases_detail::listPages<VNReleaseProjects, VNReleaseProject>(
      x, *verbose, kRelProjectBlockLines,
      [&](VNReleaseProjects& reply, int page, int perPage) {
        return x.factory().ListReleasedProjectByPage(reply, page, perPage, parent);
      },
      [](VNReleaseProjects& reply) -> List<VNReleaseProject>& { return reply.ReleaseProjects; }, displayRelProjects);
}

Error getReleasedProject(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // The full record is needed for the tokens and the release details, which are printed only with
  // FullData.
  auto release = genericGetRelPrjFromArgs(x.args, true);
  if (!release) return release.error();
  return printRecord(x.out, *release, *verbose, displayOneRelProject);
}

Error updateReleasedProject(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Released project update requested by user --");
  // The short record suffices, as only its list part is sent back.
  auto found = genericGetRelPrjFromArgs(x.args, false);
  if (!found) return found.error();
  // The list form goes back: what the factory listed is what it takes.
  VNReleaseProject release = static_cast<VNReleaseProject&>(*found);
  // Overwrites the fields given on the command line and keeps the others at the values just read,
  // so the request carries a complete record and not only the changes.
  if (Error e = prepareRelProjectStruct(x.cmd, release, false)) return e;
  auto force = x.flag("force-stable-state");
  if (!force) return force.error();
  // Without the flag the State read from the factory goes back unchanged.
  if (*force) release.State = "stable";
  step(x.out, fmt::format("Requesting the factory to update the project \"{}\"...\t", displayText(release.Slug)));
  VNReleaseProjectFull updated;
  // The record is addressed by its UUID, so a new name in the same request does not affect which
  // object is updated.
  if (Error e = stepResult(x.out, x.factory().UpdateReleasedProject(release.ID.toString(), release, &updated))) {
    return e;
  }
  // Prints the factory's reply, not the record that was sent.
  return printRecord(x.out, updated, false, displayNothing);
}

Error deleteReleasedProject(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Released project deletion requested by user --");
  auto release = genericGetRelPrjFromArgs(x.args, false);
  if (!release) return release.error();
  // Asked after the lookup, so the user confirms the slug of the project found and not the text
  // that was typed.
  auto go = confirmBeforeDelete(x.cmd, kKindWord, displayText(release->Slug));
  if (!go) return go.error();
  // Declining is not an error: the command ends with success and sends nothing.
  if (!*go) return {};
  step(x.out, fmt::format("Requesting the factory to delete the project \"{}\"...\t", displayText(release->Slug)));
  VNReleaseProjectFull deleted;
  // Uses the ID of the record just confirmed, without resolving the argument again.
  if (Error e = stepResult(x.out, x.factory().DeleteReleasedProject(release->ID.toString(), &deleted))) return e;
  return printRecord(x.out, deleted, false, displayNothing);
}

// All input is settled first: the project, the flags, then the boards. The deployment request is
// sent only after that, so a mistyped board or an unreadable flag deploys nothing. Waiting for the
// end is optional and comes last.
Error deployReleasedProject(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Released project deployment requested by user --");
  auto release = genericGetRelPrjFromArgs(x.args, false);
  if (!release) return release.error();
  auto boards = x.list("boards");
  if (!boards) return boards.error();
  // An empty value ("--boards ''") names no board either.
  std::vector<std::string> named;
  // Drops the empty entries and keeps the order: {"b1", "", "b2"} becomes {"b1", "b2"}.
  for (auto& b : *boards) {
    if (!b.empty()) named.push_back(b);
  }
  // Tested on the filtered list, so a list made only of empty values is refused as well.
  if (named.empty()) return Error("no board has been given by the user for the deployment, at least one is needed");
  auto arch = x.text("architecture");
  if (!arch) return arch.error();
  auto rpms = x.list("rpms");
  if (!rpms) return rpms.error();
  auto wait = x.flag("wait");
  if (!wait) return wait.error();

  // An architecture or RPM list left out is sent empty; nothing is filled in here.
  VNDeploy request;
  request.Archi = *arch;
  request.RPMs = *rpms;
  // Every board is resolved before anything is sent; the same board named twice is sent twice.
  for (const auto& b : named) {
    // Boards are looked up one by one, and the first that cannot be resolved ends the command. The
    // request then carries IDs, however the boards were named.
    auto board = getBoardFromIdentifier(b, false);
    if (!board) return board.error();
    request.BoardsID.push_back(board->ID);
  }

  step(x.out, fmt::format("Requesting the factory to deploy the project \"{}\"...\t", displayText(release->Slug)));
  VNDeploymentFull deployment;
  if (Error e = stepResult(x.out, x.factory().DeployReleasedProject(release->ID.toString(), request, deployment))) {
    return e;
  }
  if (Error e = printRecord(x.out, deployment, false, displayNothing)) return e;
  // The wait needs --wait and no "nonblocking" setting: with both present, the command still
  // returns here, right after the request was accepted.
  if (x.st().settings.getBool("nonblocking") || !*wait) return {};

  step(x.out, fmt::format("Deployment of \"{}\" in progress, waiting for the end...\t", displayText(release->Slug)));
  // The text above has no line end, so it is flushed to be visible during the wait.
  x.out.ForceFlush();
  // Receives the awaited record through the pointer given to awaitObject, so it must stay alive
  // until waitForEvents returns.
  VNDeploymentFull last;
  // The wait is tied to the ID from the request's reply, so another deployment of the same project
  // does not end it. A report in any status but "finished" does not meet the condition.
  if (Error e = waitForEvents(awaitObject<VNDeploymentFull>(
          {EvtDeploymentStateChange}, &EventMsg::DecodeRelPrjDeployment, deployment.ID, deployment.ProjectDeployed.Slug,
          [](const VNDeploymentFull& d) { return d.Status == kFinished; }, &last))) {
    return e;
  }
  // Prints the record delivered by the wait; the one printed earlier was the state at the time of
  // the request.
  if (Error e = printRecord(x.out, last, false, displayNothing)) return e;
  stepOK(x.out);
  return {};
}

namespace {

// Tells the shared member commands what a released project is: object kind, wording, and how the
// arguments lead to a name and an ID. It is built on the first call and kept, so the reference may
// be held.
const releases_detail::MemberKind& memberKind() {
  static const releases_detail::MemberKind k{
      VNCliObjReleaseProject, kKindWord,
      [](const std::vector<std::string>& args) -> Result<std::pair<std::string, UUID>> {
        auto release = genericGetRelPrjFromArgs(args, false);
        if (!release) return fail(release.error());
        // The name serves the wording and the ID the requests, in the order of the pair's two
        // fields.
        return std::pair<std::string, UUID>(release->Name, release->ID);
      }};
  return k;
}

}  // namespace

// This handler and the four after it choose an operation and nothing more; a change to how members
// are handled belongs in runMembers, where it also reaches released images.
Error getReleasedProjectMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::list);
}
Error addReleasedProjectMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::add);
}
Error updateReleasedProjectMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::update);
}
Error deleteReleasedProjectMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::remove);
}
Error quitReleasedProjectMember(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::quit);
}

// ---- The tree ----------------------------------------------------------------------------------

void initRelPrjCmd(cli::Command& root) {
  auto& group = add(root, {.use = "project-releases", .shortHelp = "Project releases commands group"});

  // completeFlags goes with the completion of --parent-project registered below; this command
  // takes no argument to complete.
  auto& list = add(group, {.use = "list",
                           .aliases = {"ls"},
                           .shortHelp = "List the released projects from the infrastructure",
                           .run = listReleasedProjects,
                           .needs = need::completeFlags});
  addVerbose(list);
  // The empty default is what listReleasedProjects reads as "no parent chosen".
  list.flags().String("parent-project", "p", "", "[Optional] Parent project ID (slug, name or UUID)");
  completeFlag(list, "parent-project", getFullListPrjsAsTab);

  addVerbose(add(group, {.use = "get <project-ID>",
                         .shortHelp = "Get the properties of a released project",
                         .run = getReleasedProject,
                         .needs = need::completeArgs,
                         .completeArgs = getListReleasedPrjsAsTab}));

  // The same completion as for `get` and `delete`, so the released projects are proposed alike
  // wherever one is expected.
  auto& update = add(group, {.use = "update <project-ID>",
                             .aliases = {"upd"},
                             .shortHelp = "Update a released project settings",
                             .run = updateReleasedProject,
                             .needs = need::completeArgs | need::events,
                             .completeArgs = getListReleasedPrjsAsTab});
  // Both text flags default to kKeepCurrentValue, which lets prepareRelProjectStruct keep a field
  // that was not mentioned and still accept an empty text as a new value.
  update.flags().String("name", "n", kKeepCurrentValue, "[Optional] Project release name");
  update.flags().String("description", "d", kKeepCurrentValue, "[Optional] Description of the project release");
  // The option is marked hidden but works like the others: updateReleasedProject reads it and sets
  // the state to "stable".
  update.flags()
      .Bool("force-stable-state", "", false, "[Hidden] Set to true to force project's state to \"stable\"")
      .hidden = true;

  // The handler asks through confirmBeforeDelete, which skips its question when a --force flag of
  // the command is set.
  addForce(add(group, {.use = "delete <project-ID>",
                       .aliases = {"del"},
                       .shortHelp = "Delete a released project",
                       .run = deleteReleasedProject,
                       .needs = need::completeArgs | need::events,
                       .completeArgs = getListReleasedPrjsAsTab}));

  // preRun registers for the deployment state events ahead of the handler. Registering only after
  // the request could miss the "finished" of a short deployment, and --wait would then wait for an
  // event already gone. The registration is made without --wait too.
  auto& deploy = add(
      group, {.use = "deploy <rel-prj-ID>",
              .aliases = {"dpl"},
              .shortHelp = "Deploy a released project on one or several boards",
              .longHelp = "Deploy a released project on one or several boards.\nIf the deployment is done on several "
                          "boards, they have to be part of the same board model.\nBy default, vn-cli does not wait "
                          "for the deployment to be finished since it can be really long.\nIf you want vn-cli to "
                          "wait for it, please use the '--wait' flag.",
              .run = deployReleasedProject,
              .needs = need::completeArgs | need::completeFlags | need::events,
              .preRun = initEventProjectDeploy,
              .completeArgs = getListReleasedPrjsAsTab});
  auto& df = deploy.flags();
  // No default board exists: the empty list is what the handler refuses.
  df.StringSlice("boards", "b", {},
                 "[Mandatory] List of boards where the project needs to be deployed (comma separated list or the flag "
                 "can be used several times)");
  // Besides going into the request, this value steers the completion of --rpms, so giving it first
  // changes the packages proposed.
  df.String("architecture", "a", "", "[Optional] Specify the architecture of the target board(s)");
  df.StringSlice("rpms", "r", {},
                 "[Optional] List of rpms to deploy (comma separated list or the flag can be used several times)");
  // Off by default, so the command returns as soon as the factory has accepted the deployment.
  df.Bool("wait", "w", false, "[Optional] If set vn-cli waits until the deployment status is 'finished'");
  // Makes the flag itself mandatory. The handler still checks the values, because a flag that is
  // present can hold nothing but empty text.
  requireFlag(deploy, "boards");
  completeFlag(deploy, "boards", getOTAListBoardsAsTab);
  completeFlag(deploy, "architecture", getListArchAsTab);
  // getRPMsListAsTab reads the project argument and --architecture, so those have to come earlier
  // on the command line to have an effect.
  completeFlag(deploy, "rpms", getRPMsListAsTab);

  // The fields must stay in the order the structure declares them. `objects` completes the
  // released project; `toInvite` and `members` fall back to the same list while no project has
  // been given.
  releases_detail::addMembersGroup(group, "prj-rel-ID", kKindWord,
                                   {.list = getReleasedProjectMembers,
                                    .add = addReleasedProjectMembers,
                                    .update = updateReleasedProjectMembers,
                                    .remove = deleteReleasedProjectMembers,
                                    .quit = quitReleasedProjectMember,
                                    .objects = getListReleasedPrjsAsTab,
                                    .toInvite = getRelProjectsOrUsersToInviteAsTab,
                                    .members = getRelProjectsOrMembersAsTab,
                                    .roles = getRelProjectsRolesAsTab});
}

}  // namespace vn::cmd
