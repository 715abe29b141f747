/*
 * Runs the team commands as thin handlers over the factory client. Handlers that act on an
 * existing team first turn the first positional argument into a full record, so what follows works
 * on the resolved team and not on the typed text. Creation and update fill a record from the
 * flags, send it, then wait for the event about the team named by the reply; those events are
 * registered in the pre-run. Member listing, role changes, removal and leaving go on to the shared
 * membership functions. initTeamsCmd ties handlers, flags and completions together.
 */
#include "cmd/accounts/teams.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/accounts/members.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/identify.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnapiv1/events.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using vnapiv1::VNTeam;
using vnapiv1::VNTeams;

namespace {

// Shared by the list and the single-team display. The cells written at the end of _printOneTeam
// must keep this order and number of columns.
const char* const kHeader = "ID\t Slug\t Name\t Status\t Number_of_members";
// Height of one verbose block, handed to the pager by getTeamsList. It must equal the number of
// lines _printOneTeam writes: ID, Slug, Name, Status, Description and Number_of_members make 6.
// The empty line between two blocks is not counted.
constexpr int kTeamBlockLines = 6;

void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

bool nonblocking() { return state().settings.getBool("nonblocking"); }

// Starting point of the slug and pseudo completions: an empty list that also forbids file names.
// They return it as it stands when a request fails, so an error shows as no proposals.
cli::Completions noFiles() {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  return out;
}

cli::Completions allTeamSlugs() {
  cli::Completions out = noFiles();
  auto api = factoryAPI();
  if (!api) return out;
  VNTeams all;
  // An Error converts to true when it holds a failure, so this returns the still empty list.
  if ((*api)->TeamsGetList(all, "")) return out;
  for (const auto& t : all.Teams) out.values.push_back(t.Slug);
  std::sort(out.values.begin(), out.values.end());
  return out;
}

// Creation and update print the team of the awaited event (raw mode) once it came.
Error waitedTeam(printer::VNPrinter& out, const VNTeam& received) {
  // Without the wait no event has filled `received`, so there is nothing to print.
  if (nonblocking()) return {};
  return printRecord(out, received, false, displayNothing);
}

}  // namespace

// ---- Identification ------------------------------------------------------------------------------

Result<VNTeam> getTeamFromIdentifier(const std::string& identifier) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNBCKAPI& f = **api;
  // Both callbacks hold the client by reference. That works because `api` and `kind` live until
  // identifyObject has returned; storing the callbacks for later use would leave them dangling.
  IdentifyKind<VNTeam> kind{
      .word = "team",
      .read = [&f](const std::string& id, VNTeam& out,
                   const vnhttp::Options& more) { return f.TeamGet(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNTeam>& candidates) {
            // Reads into a local list and appends, so candidates gathered by an earlier call with
            // another filter are kept. On an error nothing is added.
            VNTeams found;
            if (Error e = f.TeamsGetList(found, filter)) return e;
            candidates.insert(candidates.end(), found.Teams.begin(), found.Teams.end());
            return Error();
          },
  };
  return identifyObject(kind, identifier, false);
}

Result<VNTeam> genericGetTeamFromArgs(const std::vector<std::string>& args) {
  // Positions count from 1 here, so this is args[0]. A missing argument fails before any request
  // is sent.
  auto id = getNThArg(1, args, "No team ID argument in the command line",
                      "An team ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getTeamFromIdentifier(*id);
}

// ---- Flags -------------------------------------------------------------------------------------

Error prepareTeamStruct(cli::Command& c, VNTeam& team, bool creating) {
  // Logs which flag could not be read, then hands the failure on; callers only have to return the
  // error.
  auto read = [&](const char* name) -> Result<std::string> {
    auto v = c.flags().getString(name);
    if (!v) logFlagError(name);
    return v;
  };
  auto name = read("name");
  if (!name) return name.error();
  // Only creation tests for an empty name. An update relies on the comparison with
  // kKeepCurrentValue further down instead.
  if (creating && name->empty()) {
    state().cliLogger.error("Empty name for team during creation");
    return Error("please provide a name for your team");
  }
  auto description = read("description");
  if (!description) return description.error();
  // The team's present visibility goes in as the value to fall back on, so an update without
  // `--public` keeps it. A team whose Status is "private" gives false here, comes back as false
  // and is written as "private" again.
  auto visible =
      genericGetBoolFlagValue(c, creating, team.Status == "public", "public",
                              fmt::format("{} \"{}\" flag", "a problem occurred while getting the ", "public"));
  if (!visible) return visible.error();

  // Fields are written only from here on, once the three flags have been read, so a flag error
  // leaves the caller's record unchanged. Status is rewritten on updates too, and takes one of
  // these two words.
  team.Status = *visible ? "public" : "private";
  // When creating, the text is taken as typed, without comparing it to the keep-current marker,
  // because a new team has no earlier value to keep.
  if (creating || *name != kKeepCurrentValue) team.Name = std::move(*name);
  if (creating || *description != kKeepCurrentValue) team.Description = std::move(*description);
  return {};
}

// ---- Handlers ----------------------------------------------------------------------------------

Error initEventsTeams(Ctx&) { return CLIRegisterToMultipleEvents({vnapiv1::EvtTeamAdd, vnapiv1::EvtTeamStateChange}); }

Error getTeamsList(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto& api = x.factory();
  printer::PrintPagesParam<ListPage<VNTeam>> p;
  p.Verbose = *verbose;
  p.NbLinesPerObj = kTeamBlockLines;
  p.DisplayCB = [](const ListPage<VNTeam>& pg, bool v, printer::TabWriter& w) { return displayTeams(pg.items, v, w); };
  // The pager calls this for each page it needs. The lambda captures `api` and `x` by reference,
  // which holds because the pager runs to its end inside this function.
  p.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNTeam>>> {
    // Pushes out what has been printed so far, so that it is not held back while the factory
    // answers.
    x.out.ForceFlush();
    VNTeams reply;
    if (Error e = api.TeamsGetListByPage(reply, page, perPage)) return fail(e);
    // Braces evaluate from left to right, so the teams have already been moved out when
    // replyPaging reads the reply. It may therefore use the paging fields but not the list.
    return printer::Page<ListPage<VNTeam>>{ListPage<VNTeam>{std::move(reply.Teams)}, replyPaging(reply)};
  };
  return x.out.InteractivelyPrintPages(p, x.st().settings.getBool("noheader"));
}

Error getTeam(Ctx& x) {
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // Once the team is known the command has done its work: a failed write is not its failure.
  (void)printRecord(x.out, *team, *verbose, displayOneTeam);
  return {};
}

Error createTeam(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Team creation requested by user -----");
  VNTeam team;
  // The flags are checked before the step line is opened, so a bad flag leaves no unfinished line
  // and sends nothing.
  if (Error e = prepareTeamStruct(x.cmd, team, true)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the creation of the team: \"{}\"", team.Name);
  log.debugf("Asking for the creation of the team: {}", vnapiv1::toJsonText(team));
  // The text ends with a tab and no newline: the line stays open until the outcome of the request
  // completes it.
  step(x.out, fmt::format("Creation of \"{}\" team...\t", displayText(team.Name)));

  // `created` is filled by the reply and `received` by the event. The wait is passed as a lambda
  // because it needs the ID and slug of `created`, which exist only after the request has been
  // answered.
  VNTeam created;
  VNTeam received;
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().TeamCreate(&team, &created)) return e;
        return printRecord(x.out, created, false, displayNothing);
      },
      [&] {
        return awaitObject<VNTeam>({vnapiv1::EvtTeamAdd}, &vnapiv1::EventMsg::DecodeTeam, created.ID, created.Slug, {},
                                   &received);
      });
  if (e) return e;
  if (Error e = waitedTeam(x.out, received)) return e;
  // The slug is read from the reply because the record that was sent had only its status, name and
  // description filled in. The line is printed in nonblocking mode too, since waitedTeam then
  // returns no error.
  return x.out.CustomColorPrintLn("RESET",
                                  fmt::format("Slug of the created {}: {}", "team", displayText(created.Slug)));
}

Error updateTeam(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------- Team update requested by user ------");
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  // The flags are laid over the current record and the whole record is sent, so fields without a
  // flag go back with the values just read.
  if (Error e = prepareTeamStruct(x.cmd, *team, false)) return e;
  auto& log = x.st().cliLogger;
  // From here on the name is the new one: renaming the team "red" with `--name blue` logs "blue"
  // and prints `Update of "blue" team...`.
  log.infof("Asking for the update of the team: \"{}\"", team->Name);
  log.debugf("Asking for the update of the team: {}", vnapiv1::toJsonText(*team));
  step(x.out, fmt::format("Update of \"{}\" team...\t", displayText(team->Name)));

  VNTeam updated;
  VNTeam received;
  // Same sequence as in createTeam, but the awaited event is the state change, matched with the
  // team of the update's reply.
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().TeamUpdate(&*team, &updated)) return e;
        return printRecord(x.out, updated, false, displayNothing);
      },
      [&] {
        return awaitObject<VNTeam>({vnapiv1::EvtTeamStateChange}, &vnapiv1::EventMsg::DecodeTeam, updated.ID,
                                   updated.Slug, {}, &received);
      });
  if (e) return e;
  return waitedTeam(x.out, received);
}

Error deleteTeam(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Team deletion requested by user -----");
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  // This form is for messages only; the deletion itself uses the UUID.
  const std::string slug = displayText(team->Slug);
  auto go = confirmBeforeDelete(x.cmd, "team", slug);
  if (!go) return go.error();
  // Declining the confirmation is not an error: the command ends successfully and no request has
  // been sent.
  if (!*go) return {};
  step(x.out, fmt::format("Deletion of \"{}\" team...\t", slug));
  // There is no event to wait for here. stepResult completes the open line with the factory's
  // answer and returns it as the command's result.
  return stepResult(x.out, x.factory().TeamDelete(team->ID.toString()));
}

Error inviteInTeam(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------- Invitation requested by user -------");
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  auto pseudo = getNThArg(2, x.args, "no member ID argument in the command line (can be user or team ID)",
                          "a member ID is required for the wanted operation (user or team ID), please provide one");
  if (!pseudo) return pseudo.error();
  // Looked up before the step line is opened. The argument has to be the exact pseudo of a user or
  // team that can still be invited, so a current member's pseudo or a UUID is not matched here.
  auto invitee = getPossibleMemberInfo(*pseudo, VNCliObjTeam, team->ID);
  if (!invitee) return invitee.error();
  step(x.out, fmt::format("Sending an invitation to \"{}\" to join \"{}\" team...\t", displayText(invitee->Pseudo),
                          displayText(team->Slug)));
  vnapiv1::VNInvitResult result;
  // Once the step line is open, a refused request has to go through stepResult, which completes
  // the line as well as returning the error.
  if (Error e = x.factory().TeamRequestInvitation(team->ID.toString(), &*invitee, &result)) {
    return stepResult(x.out, e);
  }
  if (Error e = printRecord(x.out, result, false, displayNothing)) return e;
  return stepResult(x.out, {});
}

Error listTeamMembers(Ctx& x) {
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  return membersList(x, VNCliObjTeam, team->ID);
}

Error updateTeamMember(Ctx& x) {
  x.out.CustomColorPrint("RESET",
                         fmt::format("-- Modification of member roles in {} requested by user --\n", VNCliObjTeam));
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  // The arguments are passed whole: membersUpdate expects the object at args[0] and takes the
  // members from args[1] on. With `red alice bob` it handles alice and bob.
  return membersUpdate(x, x.args, VNCliObjTeam, team->Name, team->ID);
}

Error delTeamMember(Ctx& x) {
  x.out.CustomColorPrint("RESET", fmt::format("-- Deletion of member from {} requested by user --\n", VNCliObjTeam));
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  return membersDelete(x, x.args, VNCliObjTeam, team->Name, team->ID);
}

// Takes no member argument, because membersBye acts for the current user.
Error quitTeamMember(Ctx& x) {
  auto team = genericGetTeamFromArgs(x.args);
  if (!team) return team.error();
  return membersBye(VNCliObjTeam, team->Name, team->ID);
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneTeam(const VNTeam& t, bool verbose, bool withHeader, printer::TabWriter& w) {
  // Adding or removing a line in this block means changing kTeamBlockLines too.
  if (verbose) {
    w.println("ID:\t", t.ID.toString());
    w.println("Slug:\t", displayText(t.Slug));
    w.println("Name:\t", displayText(t.Name));
    w.println("Status:\t", displayText(t.Status));
    w.println("Description:\t", t.Description.empty() ? std::string("[Not set]") : displayText(t.Description));
    return w.println("Number_of_members:\t", t.NbUserMembers);
  }
  if (withHeader) w.println(kHeader);
  // `withHeader` also picks the form of the ID: a team shown alone gets its whole UUID, while rows
  // of a list, printed with false, go through the other form.
  return w.println(UUIDFormat(withHeader, t.ID), "\t", displayText(t.Slug), "\t", displayText(t.Name), "\t",
                   displayText(t.Status), "\t", t.NbUserMembers);
}

Error displayTeams(const vnapiv1::List<VNTeam>& teams, bool verbose, printer::TabWriter& w) {
  // Verbose blocks are separated, not ended, by an empty line: three teams give two of them,
  // before the second and third block. In row mode the header comes just before the first row, so
  // an empty page prints nothing.
  for (size_t i = 0; i < teams.size(); ++i) {
    if (verbose) {
      if (i > 0) w.println();
    } else if (i == 0) {
      manageHeaderPrint(kHeader, w);
    }
    // Passes false because the header, when there is one, has already been written above.
    if (Error e = _printOneTeam(teams[i], verbose, false, w)) return e;
  }
  return {};
}

Error displayOneTeam(const VNTeam& t, bool verbose, printer::TabWriter& w) {
  return _printOneTeam(t, verbose, true, w);
}

// ---- Completion --------------------------------------------------------------------------------

cli::Completions getListTeamsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return allTeamSlugs();
}

cli::Completions getTeamOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                       const std::string& toComplete) {
  // With no argument completed yet the team itself is being typed. Once args[0] is there, as in
  // `update red` followed by a new word, the members of "red" are proposed, and so on for further
  // members.
  if (args.empty()) return allTeamSlugs();
  return getTeamMembersAsTab(c, args, toComplete);
}

cli::Completions getTeamMembersAsTab(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  cli::Completions out = noFiles();
  // The team is resolved anew at each completion, which costs requests to the factory. Pseudos
  // already typed in `args` are not taken out of the proposals.
  auto team = genericGetTeamFromArgs(args);
  if (!team) return out;
  auto api = factoryAPI();
  if (!api) return out;
  vnapiv1::VNAllMembers members;
  if ((*api)->TeamMembersGetAll(team->ID, members)) return out;
  for (const auto& m : members.Data) out.values.push_back(m.Pseudo);
  return out;
}

cli::Completions getTeamOrMemberToInviteAsTab(cli::Command&, const std::vector<std::string>& args,
                                              const std::string& toComplete) {
  if (args.empty()) return allTeamSlugs();
  cli::Completions out = noFiles();
  auto team = genericGetTeamFromArgs(args);
  if (!team) return out;
  auto api = factoryAPI();
  if (!api) return out;
  vnapiv1::VNAllMembers invitable;
  // The text typed so far goes to the factory as the filter, unlike in getTeamMembersAsTab, which
  // fetches all the members and ignores it.
  if ((*api)->TeamGetMembersToInvite(team->ID, toComplete, invitable)) return out;
  for (const auto& m : invitable.Data) out.values.push_back(m.Pseudo);
  return out;
}

cli::Completions getTeamsRolesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getObjectRolesAsTab(VNCliObjTeam);
}

// ---- Builder -----------------------------------------------------------------------------------

void initTeamsCmd(cli::Command& root) {
  auto& teams = add(root, {.use = "teams", .shortHelp = "Teams commands group"});

  addVerbose(add(teams, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the teams from the velnora infrastructure",
                         .run = getTeamsList}));

  addVerbose(add(teams, {.use = "get <team-ID>",
                         .shortHelp = "Get the properties of a team",
                         .longHelp = "Get the properties of the team identified by <team-ID>",
                         .run = getTeam,
                         .needs = need::completeArgs,
                         .completeArgs = getListTeamsAsTab}));

  // The pre-run registers the team events before the handler sends its request, so an event that
  // comes quickly is not missed. Without positional arguments there is nothing to complete.
  auto& create = add(teams, {.use = "add",
                             .shortHelp = "Create a new team",
                             .run = createTeam,
                             .needs = need::events,
                             .preRun = initEventsTeams});
  create.flags().String("name", "n", "", "[Mandatory] Name of the new team");
  create.flags().String("description", "d", "", "[Optional] Description of the new team");
  create.flags().Bool("public", "", false,
                      "[Optional] If set, the team is created as a public team, if not as private");
  requireFlag(create, "name");

  auto& update = add(teams, {.use = "update <team-ID>",
                             .shortHelp = "Update a team settings",
                             .longHelp = "Update the settings of the team identified by <team-ID>",
                             .run = updateTeam,
                             .needs = need::completeArgs | need::events,
                             .preRun = initEventsTeams,
                             .completeArgs = getListTeamsAsTab});
  // A flag that is not given arrives as kKeepCurrentValue, which tells prepareTeamStruct to leave
  // that field alone.
  update.flags().String("name", "n", kKeepCurrentValue, "[Mandatory] Name of the new team");
  update.flags().String("description", "d", kKeepCurrentValue, "[Optional] Description of the new team");
  // A text flag here, though a bool on `add`: a bool could not tell "not given" from false, and an
  // update without it would make a public team private.
  update.flags().String("public", "", kKeepCurrentValue,
                        "[Optional] If set, the team is created as a public team, if not as private");

  addForce(add(teams, {.use = "delete",
                       .aliases = {"del"},
                       .shortHelp = "Delete a team",
                       .longHelp = "Delete the team identified by <team-ID>",
                       .run = deleteTeam,
                       .needs = need::completeArgs,
                       .completeArgs = getListTeamsAsTab}));

  auto& members = add(teams, {.use = "members", .shortHelp = "Members sub-commands group"});
  // The use lines and help texts come from the function shared by the groups with members, so a
  // change of wording is made there.
  const MemberCmdTexts t = memberCmdTexts("team-ID", "team");

  addVerbose(add(members, {.use = t.listUse,
                           .aliases = {"get"},
                           .shortHelp = t.listShort,
                           .run = listTeamMembers,
                           .needs = need::completeArgs,
                           .completeArgs = getListTeamsAsTab}));

  // Inviting has no entry in the shared texts, so its texts are written out here.
  add(members, {.use = "invite <team-ID> (<user-ID>|<otherTeam-ID>)",
                .shortHelp = "Invite a user or a team in another team",
                .longHelp = "Invite the user <user-ID> or the team <otherTeam-ID> in the team <team-ID>",
                .run = inviteInTeam,
                .needs = need::completeArgs,
                .completeArgs = getTeamOrMemberToInviteAsTab});

  auto& role = add(members, {.use = t.updateUse,
                             .shortHelp = t.updateShort,
                             .longHelp = t.updateLong,
                             .run = updateTeamMember,
                             .needs = need::completeArgs,
                             .completeArgs = getTeamOrMembersAsTab});
  role.flags().StringSlice("role", "r", {},
                           "[Mandatory] New roles to give to the specified member. This flag can be set several "
                           "times, if several roles are needed");
  // Completes the value of `--role`; the positional arguments of the same command are completed by
  // getTeamOrMembersAsTab.
  completeFlag(role, "role", getTeamsRolesAsTab);

  addForce(add(members, {.use = t.deleteUse,
                         .shortHelp = t.deleteShort,
                         .longHelp = t.deleteLong,
                         .run = delTeamMember,
                         .needs = need::completeArgs,
                         .completeArgs = getTeamOrMembersAsTab}));

  // Only the team is an argument, so the completion stops at team slugs and proposes no members.
  add(members, {.use = t.quitUse,
                .aliases = {"leave", "bye"},
                .shortHelp = t.quitShort,
                .run = quitTeamMember,
                .needs = need::completeArgs,
                .completeArgs = getListTeamsAsTab});
}

}  // namespace vn::cmd
