/*
 * Lists the JSON keys of the event records and implements the typed decoders of EventMsg. Each
 * decoder first checks the message's Type, by exact name or, for cache invalidations, by its
 * ending, then passes the verdict to decodeAs. A refused message yields an empty record and an
 * error without its payload being touched; an accepted one goes through EventDecode into a fresh
 * record. The decoders share no state and leave the message unchanged, so they can be called in
 * any order and more than once.
 */
#include "vnapiv1/events.h"

#include <initializer_list>

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(EventError) {
  f("object_type", r.ObjectType);
  f("object_id", r.ObjectID);
  f("object_slug", r.ObjectSlug);
  f("vn_error", r.VnError);
}

VN_FIELDS(VNCacheInvalidate) {
  f("type", r.Type);
  f("id", r.ID);
  f("parent_type", r.ParentType);
  f("parent_id", r.ParentID);
  f("reason", r.Reason);
  // The key differs from the member: the payload says "object_name", the record says Name.
  f("object_name", r.Name);
  f("event_users_id", r.EventUsersID);
}

VN_FIELDS(VNPackageFilesChange) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("added", r.Added);
  f("removed", r.Removed);
  f("modified", r.Modified);
  f("parent", r.Parent);
}

VN_FIELDS(EventMsg) {
  f("time", r.Time);
  f("fromUserID", r.FromUserID);
  // The message's own keys mix in camel case, unlike the snake case of the payload records above,
  // and "sessionID" drops the "From" of its member.
  f("sessionID", r.FromSessionID);
  f("type", r.Type);
  f("data", r.Data);
}

namespace {

// Common end of all the decoders. The caller works out accepted beforehand, so this template needs
// to know nothing about event names, and T alone selects the record to fill.
template <class T>
std::pair<T, Error> decodeAs(const EventMsg& m, bool accepted) {
  // The braces give an empty starting record, so that a refusal returns no stray values and a
  // decode, which merges, has nothing older to merge with.
  T rec{};
  if (!accepted) return {std::move(rec), Error("Invalid type").withStack()};
  Error err = EventDecode(rec, m).second;
  // The record goes back even when err is set, holding what was read before the failure; callers
  // must check the error before trusting it.
  return {std::move(rec), std::move(err)};
}

// Each constant becomes a string_view, so the comparison covers length and characters, not
// addresses: "event:user-add" matches only itself, not "event:user-added". An empty type matches
// none of the names.
bool oneOf(const std::string& type, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (type == n) return true;
  return false;
}

}  // namespace

std::pair<EventError, Error> EventMsg::DecodeError() const {
  return decodeAs<EventError>(*this, oneOf(Type, {EvtError, EvtSessionExpired}));
}
std::pair<VNUser, Error> EventMsg::DecodeUser() const {
  return decodeAs<VNUser>(*this, oneOf(Type, {EvtUserAdd, EvtUserDisable, EvtUserStateChange}));
}
std::pair<VNTeam, Error> EventMsg::DecodeTeam() const {
  return decodeAs<VNTeam>(*this, oneOf(Type, {EvtTeamAdd, EvtTeamStateChange}));
}
std::pair<VNMember, Error> EventMsg::DecodeMember() const {
  return decodeAs<VNMember>(*this, oneOf(Type, {EvtMemberAdd, EvtMemberDelete, EvtMemberStateChange}));
}
std::pair<VNMembers, Error> EventMsg::DecodeMembers() const {
  // Accepts the same three names as DecodeMember, so the name does not tell a single member from a
  // list; the caller must know which form the payload has.
  return decodeAs<VNMembers>(*this, oneOf(Type, {EvtMemberAdd, EvtMemberDelete, EvtMemberStateChange}));
}
std::pair<VNProjectFull, Error> EventMsg::DecodeProject() const {
  return decodeAs<VNProjectFull>(*this, oneOf(Type, {EvtProjectAdd, EvtProjectDelete, EvtProjectStateChange}));
}
std::pair<VNSecret, Error> EventMsg::DecodeSecret() const {
  return decodeAs<VNSecret>(*this, oneOf(Type, {EvtSecretAdd, EvtSecretDelete, EvtSecretStateChange}));
}
std::pair<VNApplicationFull, Error> EventMsg::DecodeApplication() const {
  return decodeAs<VNApplicationFull>(*this,
                                     oneOf(Type, {EvtApplicationAdd, EvtApplicationDelete, EvtApplicationStateChange}));
}
std::pair<VNPackageFilesChange, Error> EventMsg::DecodeAppPackageFilesChange() const {
  return decodeAs<VNPackageFilesChange>(*this, oneOf(Type, {EvtApplicationPackageFilesChange}));
}
std::pair<VNAppAction, Error> EventMsg::DecodeAppActionEnded() const {
  return decodeAs<VNAppAction>(*this, oneOf(Type, {EvtApplicationActionEnded}));
}
std::pair<VNBuildFull, Error> EventMsg::DecodeBuild() const {
  // Application and image builds share one record, so both sets of names are accepted here.
  return decodeAs<VNBuildFull>(
      *this, oneOf(Type, {EvtApplicationBuildStart, EvtApplicationBuildSrpmStart, EvtApplicationBuildInfo,
                          EvtApplicationBuildSubtaskInfo, EvtImageBuildInfo, EvtImageBuildSubtaskInfo}));
}
std::pair<VNTest, Error> EventMsg::DecodeTest() const {
  return decodeAs<VNTest>(*this, oneOf(Type, {EvtTestAdd, EvtTestStateChange}));
}
std::pair<VNEventTest, Error> EventMsg::DecodeEventTest() const {
  return decodeAs<VNEventTest>(*this, oneOf(Type, {EvtTestProgress}));
}
std::pair<VNEventTestConsole, Error> EventMsg::DecodeEventTestConsole() const {
  return decodeAs<VNEventTestConsole>(*this, oneOf(Type, {EvtTestConsole}));
}
std::pair<VNImage, Error> EventMsg::DecodeImage() const {
  return decodeAs<VNImage>(*this, oneOf(Type, {EvtImageAdd, EvtImageDelete, EvtImageStateChange}));
}
std::pair<VNExportProjectState, Error> EventMsg::DecodeExportProject() const {
  return decodeAs<VNExportProjectState>(*this, oneOf(Type, {EvtProjectExport}));
}
std::pair<VNImportProjectState, Error> EventMsg::DecodeImportProject() const {
  return decodeAs<VNImportProjectState>(*this, oneOf(Type, {EvtProjectImport}));
}
std::pair<VNReleaseProjectFull, Error> EventMsg::DecodeReleaseProject() const {
  return decodeAs<VNReleaseProjectFull>(
      *this, oneOf(Type, {EvtReleaseProjectAdd, EvtReleaseProjectDelete, EvtReleaseProjectStateChange}));
}
std::pair<VNReleaseImageFull, Error> EventMsg::DecodeReleaseImage() const {
  return decodeAs<VNReleaseImageFull>(
      *this, oneOf(Type, {EvtReleaseImageAdd, EvtReleaseImageDelete, EvtReleaseImageStateChange}));
}
std::pair<VNAuditFull, Error> EventMsg::DecodeAudit() const {
  return decodeAs<VNAuditFull>(*this, oneOf(Type, {EvtAuditAdd, EvtAuditDelete, EvtAuditStateChange}));
}
std::pair<VNDeploymentFull, Error> EventMsg::DecodeRelPrjDeployment() const {
  return decodeAs<VNDeploymentFull>(*this, oneOf(Type, {EvtDeploymentAdd, EvtDeploymentStateChange}));
}
std::pair<VNCacheInvalidate, Error> EventMsg::DecodeCacheInvalidate() const {
  // Tests the ending only, so a name for a new kind of object is accepted without a change here,
  // for example "event:x-cache-invalidate". The text "-cache-invalidate" is 17 characters long,
  // and a shorter name fails.
  return decodeAs<VNCacheInvalidate>(*this, std::string_view(Type).ends_with("-cache-invalidate"));
}
std::pair<VNBoardFull, Error> EventMsg::DecodeBoard() const {
  return decodeAs<VNBoardFull>(*this, oneOf(Type, {EvtBoardAdd, EvtBoardDelete, EvtBoardStateChange}));
}

}  // namespace vn::vnapiv1
