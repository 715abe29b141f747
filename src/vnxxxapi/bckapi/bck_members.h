// Membership, team, user and role endpoints of the factory API client. Memberships work alike
// for projects, released projects, teams, board models and released images: four generic
// methods take the object's UUID and a path template ("%s" receives the UUID), and each kind has
// thin methods that only supply its templates (those of board models and released images are
// in bck_boards.h and bck_images.h). Conventions: bck_projects.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"

namespace vn::bckapi {

// Members and leave templates of each kind of object.
inline constexpr std::string_view kProjectMembersTmpl = "/projects/%s/members";
inline constexpr std::string_view kProjectMembersByeTmpl = "/projects/%s/members-bye";
inline constexpr std::string_view kRelProjectMembersTmpl = "/release-projects/%s/members";
inline constexpr std::string_view kRelProjectMembersByeTmpl = "/release-projects/%s/members-bye";
inline constexpr std::string_view kTeamMembersTmpl = "/teams/%s/members";
inline constexpr std::string_view kTeamMembersByeTmpl = "/teams/%s/members-bye";
inline constexpr std::string_view kBoardModelMembersTmpl = "/model-boards/%s/members";
inline constexpr std::string_view kBoardModelMembersByeTmpl = "/model-boards/%s/members-bye";
inline constexpr std::string_view kRelImageMembersTmpl = "/release-images/%s/members";
inline constexpr std::string_view kRelImageMembersByeTmpl = "/release-images/%s/members-bye";

class VNBCKMembers : public virtual VNBCKBase {
 public:
  // ---- Generic membership (no kind) ----

  // One page of the members.
  Error GenericMembersListByPage(const UUID& object, std::string_view tmpl, vnapiv1::VNAllMembers& out, int page,
                                 int perPage);
  // Every page, appended to out.Data, not sorted: the members, or with toInvite the users that
  // can still be invited (to_invite=true), filtered by "pseudo~=*<search>*" when search is set.
  Error GenericMembersGetAll(const UUID& object, std::string_view tmpl, bool toInvite, const std::string& search,
                             vnapiv1::VNAllMembers& out);
  // PUT of the whole member list as one JSON array; out is the list the factory returns.
  Error GenericMembersPut(const UUID& object, std::string_view tmpl, const std::vector<vnapiv1::VNMember>& members,
                          vnapiv1::VNMembers* out = nullptr);
  // PUT on the leave template: the current user quits the object; the reply body is not read.
  Error GenericMembersBye(const UUID& object, std::string_view tmpl);

  // ---- Projects ----
  Error ProjectMembersListByPage(const UUID& project, vnapiv1::VNAllMembers& out, int page, int perPage);
  Error ProjectMembersGetAll(const UUID& project, vnapiv1::VNAllMembers& out);
  Error ProjectGetMembersToInvite(const UUID& project, const std::string& search, vnapiv1::VNAllMembers& out);
  Error ProjectMembersPut(const UUID& project, const std::vector<vnapiv1::VNMember>& members,
                          vnapiv1::VNMembers* out = nullptr);
  // The request of ProjectMembersPut; the reply is not read and added is left as it is.
  Error ProjectAddMember(const UUID& project, const std::vector<vnapiv1::VNMember>& members,
                         vnapiv1::VNMember* added = nullptr);
  Error ProjectMembersBye(const UUID& project);

  // ---- Released projects ----
  Error RelProjectMembersListByPage(const UUID& release, vnapiv1::VNAllMembers& out, int page, int perPage);
  Error RelProjectMembersGetAll(const UUID& release, vnapiv1::VNAllMembers& out);
  Error RelProjectMembersToInvite(const UUID& release, const std::string& search, vnapiv1::VNAllMembers& out);
  Error RelProjectMembersPut(const UUID& release, const std::vector<vnapiv1::VNMember>& members,
                             vnapiv1::VNMembers* out = nullptr);
  Error RelProjectMembersBye(const UUID& release);

  // ---- Teams' members ----
  Error TeamMembersListByPage(const UUID& team, vnapiv1::VNAllMembers& out, int page, int perPage);
  Error TeamMembersGetAll(const UUID& team, vnapiv1::VNAllMembers& out);
  Error TeamGetMembersToInvite(const UUID& team, const std::string& search, vnapiv1::VNAllMembers& out);
  Error TeamMembersPut(const UUID& team, const std::vector<vnapiv1::VNMember>& members,
                       vnapiv1::VNMembers* out = nullptr);
  Error TeamMembersBye(const UUID& team);

  // ---- Teams (kind "team", but the invitation has none) ----

  // Every page of /teams (filters when set), appended to out.Teams and sorted by slug.
  Error TeamsGetList(vnapiv1::VNTeams& out, const std::string& filters);
  Error TeamsGetListByPage(vnapiv1::VNTeams& out, int page, int perPage);
  // GET /teams/{team}; more passed on.
  Error TeamGet(const std::string& team, vnapiv1::VNTeam& out, const vnhttp::Options& more = {});
  // POST /teams. Refuses a null team ("VNTeam").
  Error TeamCreate(const vnapiv1::VNTeam* team, vnapiv1::VNTeam* out = nullptr);
  // PUT /teams/{team.ID} (the zero UUID when never set). Refuses a null team ("VNTeam").
  Error TeamUpdate(const vnapiv1::VNTeam* team, vnapiv1::VNTeam* out = nullptr);
  Error TeamDelete(const std::string& team, vnapiv1::VNTeam* out = nullptr);
  // POST /teams/{team}/members/invitation. Refuses a null member ("VNInvit"). No kind.
  Error TeamRequestInvitation(const std::string& team, const vnapiv1::VNMember* member,
                              vnapiv1::VNInvitResult* out = nullptr);

  // ---- Users and roles (kind "user", except the last two) ----

  // Every page of /users, appended to out.Users and sorted by pseudo.
  Error UsersFullGetList(vnapiv1::VNUsersFull& out);
  Error UsersFullGetListByPage(vnapiv1::VNUsersFull& out, int page, int perPage);
  // GET /users/me: the user the token belongs to.
  Error UsersGetMe(vnapiv1::VNUserFull& out);
  // POST /users. Refuses a null user ("VNUser").
  Error UserCreate(const vnapiv1::VNUserFull* user, vnapiv1::VNUserFull* out = nullptr);
  // PUT /users/me. Refuses a null user ("VNUser").
  Error UserUpdateMe(const vnapiv1::VNUserFull* user, vnapiv1::VNUserFull* out = nullptr);
  // PUT /users/{user}/enable-disable: the factory switches the account's state. No kind.
  Error UserDisableEnable(const std::string& user, vnapiv1::VNUserFull* out = nullptr);
  // GET /roles/me, one request. No kind.
  Error UserGetMyRole(vnapiv1::VNRoles& out);
};

}  // namespace vn::bckapi
