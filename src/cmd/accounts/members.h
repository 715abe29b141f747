// Memberships: the users and teams that hold roles on a factory object. Five kinds of objects
// have members (teams, projects, board models, released images, released projects) and they all
// go through the functions below: the handlers of each kind resolve their object, print their
// banner and hand over the kind, the object's display name and its UUID. Nothing here waits for
// an event; every operation ends with the answer to its request.
//
// Also here: the `projects members` commands, whose handlers only resolve the project first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/accounts.h"

namespace vn::cmd {

// The kind of object whose members are handled. The value is also the word the step messages
// print and the `object_type` the factory's roles are asked with.
using VNCliObjectType = std::string;
inline const VNCliObjectType VNCliObjTeam = "team";
inline const VNCliObjectType VNCliObjProject = "project";
inline const VNCliObjectType VNCliObjModelBoard = "model-board";
inline const VNCliObjectType VNCliObjReleaseImage = "release-image";
inline const VNCliObjectType VNCliObjReleaseProject = "release-project";

// ---- The kind table ----------------------------------------------------------------------------

// The member requests of one kind, bound to the run's factory client (looked up at each call).
// A kind other than the five (compared exactly) gets callbacks that send nothing and fail with
// "this object type is not supported".
using ListMembersPerPageCB =
    std::function<Error(vnapiv1::VNAllMembers& out, int page, int perPage, const UUID& object)>;
using GetAllMembersCB = std::function<Error(vnapiv1::VNAllMembers& out, const UUID& object)>;
// Every listed member gets the listed roles (added when it is not a member yet); a member listed
// with no role is removed.
using PutMembersCB =
    std::function<Error(const std::vector<vnapiv1::VNMember>& members, vnapiv1::VNMembers* result, const UUID& object)>;
// The current user leaves the object.
using MembersByeCB = std::function<Error(const UUID& object)>;

ListMembersPerPageCB getListMembersPerPageCB(const VNCliObjectType& kind);
GetAllMembersCB getGetAllMembersCB(const VNCliObjectType& kind);
PutMembersCB getPutMembersCB(const VNCliObjectType& kind);
MembersByeCB getMembersByeCB(const VNCliObjectType& kind);

// ---- Operations ------------------------------------------------------------------------------
//
// `args` are the command's positional arguments: args[0] names the object (already resolved by
// the caller), args[1..] the members. `name` is how the messages name the object.

// Pages through the object's members (flag `verbose`, setting `noheader`).
Error membersList(Ctx& x, const VNCliObjectType& kind, const UUID& object);
// Adds the users or teams whose pseudos are args[1..], with the roles of `--role`, in one PUT
// sent only once every one of them was found among the invitables.
Error membersAdd(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                 const UUID& object);
// Gives the roles of `--role` to the current members named (pseudo or UUID) by args[1..].
Error membersUpdate(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                    const UUID& object);
// Removes the current members named (pseudo or UUID) by args[1..], after the confirmation that
// `--force` skips. None of them found is a warning, not a failure.
Error membersDelete(Ctx& x, const std::vector<std::string>& args, const VNCliObjectType& kind, const std::string& name,
                    const UUID& object);
// The current user quits the object's membership.
Error membersBye(const VNCliObjectType& kind, const std::string& name, const UUID& object);

// The user or team of that exact pseudo among those that can be invited into the object (asked
// with a substring filter, then compared exactly).
Result<vnapiv1::VNMember> getPossibleMemberInfo(const std::string& pseudo, const VNCliObjectType& kind,
                                                const UUID& object);
// The roles the factory offers for the kind whose labels were typed; a typed label left over
// (not offered, or typed twice) fails with the list of those left.
Result<std::vector<vnapiv1::VNRole>> convertRolesListToRolesStruct(const std::vector<std::string>& labels,
                                                                   const VNCliObjectType& kind);

// Completion of a role flag: the labels the factory offers for the kind, in its order.
cli::Completions getObjectRolesAsTab(const VNCliObjectType& kind);

// ---- Displays ----------------------------------------------------------------------------------

// One page of members: its header (chosen by the page's first member) on every page, whatever
// `noheader` says, then one row per member shaped by its own invitation status; or blocks.
Error displayMembers(const vnapiv1::List<vnapiv1::VNMember>& members, bool verbose, printer::TabWriter& w);
// The block or the row of one member, with the row's header first when withHeader.
Error _printOneMember(const vnapiv1::VNMember& member, bool verbose, bool withHeader, printer::TabWriter& w);

// ---- The commands of a members group -----------------------------------------------------------

// Use lines and help texts shared by every group with members, made for the word of the
// object's argument ("team-ID") and the object's word ("team").
struct MemberCmdTexts {
  std::string listUse, listShort;
  std::string updateUse, updateShort, updateLong;
  std::string deleteUse, deleteShort, deleteLong;
  std::string quitUse, quitShort;
};
MemberCmdTexts memberCmdTexts(const std::string& idWord, const std::string& objectWord);

// Attaches list, add, update, delete and quit under the `projects members` group.
void initPrjMembersCmd(cli::Command& members);

Error getProjectMembers(Ctx& x);
Error addProjectMembers(Ctx& x);
Error updateProjectMembers(Ctx& x);
Error deleteProjectMembers(Ctx& x);
Error quitProjectMember(Ctx& x);

}  // namespace vn::cmd
