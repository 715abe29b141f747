/*
 * Binds the members of the account records to the keys they are exchanged under, with one
 * VN_FIELDS list per record. The strings here, not the member names, set the outside form, so a
 * member can be renamed without changing the data. List envelopes put their rows under "data" and
 * leave the paging keys to shared helpers.
 */
#include "vnapiv1/accounts.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNRole) {
  f("id", r.ID);
  f("name", r.Name);
  f("label", r.Label);
  f("object", r.Object);
}

VN_FIELDS(VNMember) {
  f("id", r.ID);
  f("pseudo", r.Pseudo);
  f("firstname", r.FirstName);
  f("lastname", r.LastName);
  f("object_type", r.ObjectType);
  f("object_id", r.ObjectID);
  f("type", r.Type);
  f("roles", r.Roles);
  f("invitation_status", r.InvitationStatus);
}

VN_FIELDS(VNUser) {
  f("id", r.ID);
  f("pseudo", r.Pseudo);
  f("email", r.Email);
  f("firstname", r.Firstname);
  f("lastname", r.Lastname);
  f("cookie_accepted", r.CookieAccepted);
  f("obj_type", r.ObjType);
  f("full_data", r.FullData);
}

VN_FIELDS(VNUserFull) {
  // Reuses the list of VNUser, so a key added there reaches this record too.
  f.embed(detail::asBase<VNUser>(r));
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("email_checked", r.EmailChecked);
  f("phone", r.Phone);
  f("disabled", r.Disabled);
}

VN_FIELDS(VNTeam) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("name", r.Name);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("status", r.Status);
  f("description", r.Description);
  f("user_creator_id", r.UserCreatorID);
  f("user_creator_pseudo", r.UserCreatorPseudo);
  f("nb_user_members", r.NbUserMembers);
}

VN_FIELDS(VNInvitResult) {
  f("nb_invited_user", r.NbInvitedUser);
  f("team", r.Team);
}

VN_FIELDS(VNAllMembers) {
  f("data", r.Data);
  // This envelope also has OrderBy and FilterBy, which the ones below lack, hence the different
  // helper.
  detail::orderedPageKeys(f, r);
}

VN_FIELDS(VNRoles) {
  f("data", r.Roles);
  detail::pageKeys(f, r);
}

VN_FIELDS(VNTeams) {
  f("data", r.Teams);
  detail::pageKeys(f, r);
}

VN_FIELDS(VNUsersFull) {
  f("data", r.Users);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
