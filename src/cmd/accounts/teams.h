// The `teams` group: listing and showing teams, creating, updating and deleting them, and their
// members (list, invitation, roles, removal, leaving). Creation and update wait for the
// factory's event about the team unless `nonblocking` is set; the other commands end with the
// answer to their request. The member commands go through the generic membership functions
// with the kind "team".
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "printer/tabwriter.h"
#include "vnapiv1/accounts.h"

namespace vn::cmd {

// Attaches `teams` and its commands to the root.
void initTeamsCmd(cli::Command& root);

// Own pre-run of add and update: the team events they wait for.
Error initEventsTeams(Ctx& x);

// ---- Handlers ---------------------------------------------------------------------------------

Error getTeamsList(Ctx& x);
Error getTeam(Ctx& x);
Error createTeam(Ctx& x);
Error updateTeam(Ctx& x);
Error deleteTeam(Ctx& x);
Error listTeamMembers(Ctx& x);
Error inviteInTeam(Ctx& x);
Error updateTeamMember(Ctx& x);
Error delTeamMember(Ctx& x);
Error quitTeamMember(Ctx& x);

// Fills the team from the flags name, description and public. Creating: an empty name is
// refused, and `public` is a bool flag. Updating (the record holds the current team): each
// keep-current-value default keeps its field, `public` is a text read as a bool.
Error prepareTeamStruct(cli::Command& c, vnapiv1::VNTeam& team, bool creating);

// ---- Identification ------------------------------------------------------------------------------

// The team named by the first positional argument.
Result<vnapiv1::VNTeam> genericGetTeamFromArgs(const std::vector<std::string>& args);
// One team by UUID, short UUID, slug-UUID, slug or name (the resolution of cmd/identify.h, word
// "team"); a list entry when it was found by a list, no further read.
Result<vnapiv1::VNTeam> getTeamFromIdentifier(const std::string& identifier);

// ---- Displays ----------------------------------------------------------------------------------

// A page of teams: rows under the list header, or 6-line blocks separated by an empty line.
Error displayTeams(const vnapiv1::List<vnapiv1::VNTeam>& teams, bool verbose, printer::TabWriter& w);
// One team: its block, or its header (always) and its row with the whole UUID.
Error displayOneTeam(const vnapiv1::VNTeam& team, bool verbose, printer::TabWriter& w);
// The block or the row of one team; withHeader writes the header first and the whole UUID.
Error _printOneTeam(const vnapiv1::VNTeam& team, bool verbose, bool withHeader, printer::TabWriter& w);

// ---- Completion --------------------------------------------------------------------------------
// Each forbids file names and gives nothing on any error.

// Every team's slug, sorted.
cli::Completions getListTeamsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                   const std::string& toComplete);
// The team slugs, then the pseudos of the team's members.
cli::Completions getTeamOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                       const std::string& toComplete);
// The pseudos of the members of the team named by the first argument.
cli::Completions getTeamMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                     const std::string& toComplete);
// The team slugs, then the pseudos of the users and teams that can be invited into the team.
cli::Completions getTeamOrMemberToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                              const std::string& toComplete);
// The labels of the roles offered for teams.
cli::Completions getTeamsRolesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                    const std::string& toComplete);

}  // namespace vn::cmd
