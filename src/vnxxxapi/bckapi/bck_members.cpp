/*
 * Each method builds a path, an optional query and an optional JSON body, then hands them to
 * call() for one request or to allPages() for a full list. The membership methods per kind mostly
 * pick a path template and pass on to the four Generic methods, which fill in the UUID;
 * ProjectAddMember makes its own request. Full lists of teams and users are sorted after the last
 * page, while member lists and single pages keep the order of the replies. The class adds no
 * fields, so nothing is remembered here between calls.
 */
#include "vnxxxapi/bckapi/bck_members.h"

#include "vnxxxapi/bckapi/bck_endpoint.h"

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

// ---- Generic membership --------------------------------------------------------------------

Error VNBCKMembers::GenericMembersListByPage(const UUID& object, std::string_view tmpl, VNAllMembers& out, int page,
                                             int perPage) {
  return call("GET", fillTemplate(tmpl, object), {}, into(&out), kind::none, pageQuery(page, perPage));
}

Error VNBCKMembers::GenericMembersGetAll(const UUID& object, std::string_view tmpl, bool toInvite,
                                         const std::string& search, VNAllMembers& out) {
  // With toInvite true and search "bob", q becomes to_invite=true and filters=pseudo~=*bob*; with
  // false and an empty search it stays empty. The two tests are independent, so a search without
  // toInvite would filter the members themselves.
  QueryEntries q;
  if (toInvite) q["to_invite"] = "true";
  if (!search.empty()) q["filters"] = "pseudo~=*" + search + "*";
  // The member pointer tells allPages which list to take from each decoded page. The empty text
  // fills the place where ProjectsListGetOfTypes passes its project types.
  return allPages(*this, fillTemplate(tmpl, object), "", q, out.Data, &VNAllMembers::Data, kind::none);
}

Error VNBCKMembers::GenericMembersPut(const UUID& object, std::string_view tmpl, const std::vector<VNMember>& members,
                                      VNMembers* out) {
  return call("PUT", fillTemplate(tmpl, object), jsonBody(VNMembers(members)), into(out), kind::none);
}

Error VNBCKMembers::GenericMembersBye(const UUID& object, std::string_view tmpl) {
  // The path alone carries the request, as no body is sent. tmpl must therefore be a members-bye
  // template: with a members template this would be a PUT without a body on the member list.
  return call("PUT", fillTemplate(tmpl, object), {}, nullptr, kind::none);
}

// ---- Thin methods per kind -----------------------------------------------------------------

Error VNBCKMembers::ProjectMembersListByPage(const UUID& project, VNAllMembers& out, int page, int perPage) {
  // Projects, releases and teams are all identified by a plain UUID, so the compiler cannot catch
  // a mix-up. The template chosen here decides which collection the UUID is looked up in.
  return GenericMembersListByPage(project, kProjectMembersTmpl, out, page, perPage);
}
Error VNBCKMembers::ProjectMembersGetAll(const UUID& project, VNAllMembers& out) {
  return GenericMembersGetAll(project, kProjectMembersTmpl, false, "", out);
}
Error VNBCKMembers::ProjectGetMembersToInvite(const UUID& project, const std::string& search, VNAllMembers& out) {
  return GenericMembersGetAll(project, kProjectMembersTmpl, true, search, out);
}
Error VNBCKMembers::ProjectMembersPut(const UUID& project, const std::vector<VNMember>& members, VNMembers* out) {
  return GenericMembersPut(project, kProjectMembersTmpl, members, out);
}
Error VNBCKMembers::ProjectAddMember(const UUID& project, const std::vector<VNMember>& members, VNMember*) {
  return call("PUT", fillTemplate(kProjectMembersTmpl, project), jsonBody(VNMembers(members)), nullptr, kind::none);
}
Error VNBCKMembers::ProjectMembersBye(const UUID& project) {
  return GenericMembersBye(project, kProjectMembersByeTmpl);
}

Error VNBCKMembers::RelProjectMembersListByPage(const UUID& release, VNAllMembers& out, int page, int perPage) {
  return GenericMembersListByPage(release, kRelProjectMembersTmpl, out, page, perPage);
}
Error VNBCKMembers::RelProjectMembersGetAll(const UUID& release, VNAllMembers& out) {
  return GenericMembersGetAll(release, kRelProjectMembersTmpl, false, "", out);
}
Error VNBCKMembers::RelProjectMembersToInvite(const UUID& release, const std::string& search, VNAllMembers& out) {
  return GenericMembersGetAll(release, kRelProjectMembersTmpl, true, search, out);
}
Error VNBCKMembers::RelProjectMembersPut(const UUID& release, const std::vector<VNMember>& members, VNMembers* out) {
  return GenericMembersPut(release, kRelProjectMembersTmpl, members, out);
}
Error VNBCKMembers::RelProjectMembersBye(const UUID& release) {
  return GenericMembersBye(release, kRelProjectMembersByeTmpl);
}

Error VNBCKMembers::TeamMembersListByPage(const UUID& team, VNAllMembers& out, int page, int perPage) {
  return GenericMembersListByPage(team, kTeamMembersTmpl, out, page, perPage);
}
Error VNBCKMembers::TeamMembersGetAll(const UUID& team, VNAllMembers& out) {
  return GenericMembersGetAll(team, kTeamMembersTmpl, false, "", out);
}
Error VNBCKMembers::TeamGetMembersToInvite(const UUID& team, const std::string& search, VNAllMembers& out) {
  return GenericMembersGetAll(team, kTeamMembersTmpl, true, search, out);
}
Error VNBCKMembers::TeamMembersPut(const UUID& team, const std::vector<VNMember>& members, VNMembers* out) {
  return GenericMembersPut(team, kTeamMembersTmpl, members, out);
}
Error VNBCKMembers::TeamMembersBye(const UUID& team) { return GenericMembersBye(team, kTeamMembersByeTmpl); }

// ---- Teams ---------------------------------------------------------------------------------

Error VNBCKMembers::TeamsGetList(VNTeams& out, const std::string& filters) {
  // A true Error means failure, and the method then returns before the sort, so out.Teams must not
  // be taken as ordered unless the call succeeded.
  if (Error e = allPages(*this, "/teams", "", filterQuery(filters), out.Teams, &VNTeams::Teams, kind::team)) return e;
  // The sort covers the whole list, including entries the caller had in out.Teams before the call,
  // because pages are appended to it.
  sortList(out.Teams, _TeamByLabel{});
  return {};
}

Error VNBCKMembers::TeamsGetListByPage(VNTeams& out, int page, int perPage) {
  return call("GET", "/teams", {}, into(&out), kind::team, pageQuery(page, perPage));
}

Error VNBCKMembers::TeamGet(const std::string& team, VNTeam& out, const vnhttp::Options& more) {
  // seg() keeps the identifier inside one path segment; a slash in it would otherwise address
  // another endpoint. The empty braces before more hold the place of the query.
  return call("GET", format("/teams/{}", seg(team)), {}, into(&out), kind::team, {}, more);
}

Error VNBCKMembers::TeamCreate(const VNTeam* team, VNTeam* out) {
  // This check has to come first, because building the body dereferences team.
  if (Error e = needRecord(team, "VNTeam")) return e;
  return call("POST", "/teams", jsonBody(*team), into(out), kind::team);
}

Error VNBCKMembers::TeamUpdate(const VNTeam* team, VNTeam* out) {
  if (Error e = needRecord(team, "VNTeam")) return e;
  // The path comes from the record's own ID, so a team known only by its slug has to be fetched
  // first. ProjectUpdate differs: there the caller names the target separately.
  return call("PUT", format("/teams/{}", seg(team->ID)), jsonBody(*team), into(out), kind::team);
}

Error VNBCKMembers::TeamDelete(const std::string& team, VNTeam* out) {
  return call("DELETE", format("/teams/{}", seg(team)), {}, into(out), kind::team);
}

Error VNBCKMembers::TeamRequestInvitation(const std::string& team, const VNMember* member, VNInvitResult* out) {
  // The text only names the record in the error; the type checked is VNMember.
  if (Error e = needRecord(member, "VNInvit")) return e;
  return call("POST", format("/teams/{}/members/invitation", seg(team)), jsonBody(*member), into(out), kind::none);
}

// ---- Users and roles -----------------------------------------------------------------------

Error VNBCKMembers::UsersFullGetList(VNUsersFull& out) {
  if (Error e = allPages(*this, "/users", "", {}, out.Users, &VNUsersFull::Users, kind::user)) return e;
  sortList(out.Users, _UsrFullByLabel{});
  return {};
}

Error VNBCKMembers::UsersFullGetListByPage(VNUsersFull& out, int page, int perPage) {
  return call("GET", "/users", {}, into(&out), kind::user, pageQuery(page, perPage));
}

Error VNBCKMembers::UsersGetMe(VNUserFull& out) { return call("GET", "/users/me", {}, into(&out), kind::user); }

Error VNBCKMembers::UserCreate(const VNUserFull* user, VNUserFull* out) {
  if (Error e = needRecord(user, "VNUser")) return e;
  return call("POST", "/users", jsonBody(*user), into(out), kind::user);
}

Error VNBCKMembers::UserUpdateMe(const VNUserFull* user, VNUserFull* out) {
  if (Error e = needRecord(user, "VNUser")) return e;
  // The path is fixed to the current user, so no identity held in *user can direct the update to
  // another account.
  return call("PUT", "/users/me", jsonBody(*user), into(out), kind::user);
}

Error VNBCKMembers::UserDisableEnable(const std::string& user, VNUserFull* out) {
  // No wanted state is sent, so a caller has to read out to learn the result, and blindly
  // repeating the call may undo it.
  return call("PUT", format("/users/{}/enable-disable", seg(user)), {}, into(out), kind::none);
}

Error VNBCKMembers::UserGetMyRole(VNRoles& out) { return call("GET", "/roles/me", {}, into(&out), kind::none); }

}  // namespace vn::bckapi
