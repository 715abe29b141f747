// The factory's event message, the payload records that only events carry, the event names and
// the decoders that turn a message's payload into a record.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "vnapiv1/accounts.h"
#include "vnapiv1/applications.h"
#include "vnapiv1/audits.h"
#include "vnapiv1/boards.h"
#include "vnapiv1/builds.h"
#include "vnapiv1/common.h"
#include "vnapiv1/images.h"
#include "vnapiv1/projects.h"
#include "vnapiv1/releases.h"
#include "vnapiv1/tests.h"

namespace vn::vnapiv1 {

// Event names, "event:" followed by the object word and the action.
inline constexpr char EvtError[] = "event:error";
// Carries the same payload as "event:error", so DecodeError takes both; the caller tells them
// apart by the message's Type.
inline constexpr char EvtSessionExpired[] = "event:session-expired";
inline constexpr char EvtUserAdd[] = "event:user-add";
inline constexpr char EvtUserDisable[] = "event:user-disable";
// The last of the three names that DecodeUser accepts. "event:user-delete", declared at the end of
// the list, is not one of them.
inline constexpr char EvtUserStateChange[] = "event:user-state-change";
inline constexpr char EvtTeamAdd[] = "event:team-add";
inline constexpr char EvtTeamStateChange[] = "event:team-state-change";
// No typed decoder takes this name: DecodeTeam answers it with "Invalid type". EventDecode does
// not look at the name and can still read the payload into a record of the caller's choice.
inline constexpr char EvtTeamDelete[] = "event:team-delete";
// One of ten names here with the ending "-cache-invalidate". They all go to DecodeCacheInvalidate,
// whatever the object, and the decoder of the object itself, here DecodeTeam, refuses them.
inline constexpr char EvtTeamCacheInvalidate[] = "event:team-cache-invalidate";
inline constexpr char EvtTeamInvitationSent[] = "event:team-invitation-sent";
inline constexpr char EvtProjectAdd[] = "event:project-add";
inline constexpr char EvtProjectDelete[] = "event:project-delete";
inline constexpr char EvtProjectStateChange[] = "event:project-state-change";
// Export and import have records of their own, VNExportProjectState and VNImportProjectState.
// DecodeProject refuses both names although they begin with "event:project-".
inline constexpr char EvtProjectExport[] = "event:project-export";
inline constexpr char EvtProjectImport[] = "event:project-import";
inline constexpr char EvtProjectCacheInvalidate[] = "event:project-cache-invalidate";
inline constexpr char EvtSecretAdd[] = "event:secret-add";
inline constexpr char EvtSecretDelete[] = "event:secret-delete";
inline constexpr char EvtSecretStateChange[] = "event:secret-state-change";
// Contains the words of "event:project-add", but names are compared whole, so this goes to
// DecodeReleaseProject and never to DecodeProject.
inline constexpr char EvtReleaseProjectAdd[] = "event:release-project-add";
inline constexpr char EvtReleaseProjectDelete[] = "event:release-project-delete";
inline constexpr char EvtReleaseProjectStateChange[] = "event:release-project-state-change";
// The three member names are accepted by both DecodeMember and DecodeMembers.
inline constexpr char EvtMemberAdd[] = "event:member-add";
inline constexpr char EvtMemberDelete[] = "event:member-delete";
inline constexpr char EvtMemberStateChange[] = "event:member-state-change";
inline constexpr char EvtReleaseProjectCacheInvalidate[] = "event:release-project-cache-invalidate";
inline constexpr char EvtApplicationAdd[] = "event:application-add";
inline constexpr char EvtApplicationDelete[] = "event:application-delete";
inline constexpr char EvtApplicationStateChange[] = "event:application-state-change";
inline constexpr char EvtApplicationCacheInvalidate[] = "event:application-cache-invalidate";
// Has its own payload, the lists of VNPackageFilesChange, and so its own decoder;
// DecodeApplication refuses it.
inline constexpr char EvtApplicationPackageFilesChange[] = "event:application-package-files-change";
inline constexpr char EvtApplicationActionEnded[] = "event:application-action-ended";
// Both starts, this one and the plain build start below, decode to the same VNBuildFull. Only the
// message's Type keeps them apart.
inline constexpr char EvtApplicationBuildSrpmStart[] = "event:application-build-srpm-start";
inline constexpr char EvtApplicationBuildStart[] = "event:application-build-start";
// Not among the names of DecodeBuild, which takes the two starts and the two info events of an
// application build.
inline constexpr char EvtApplicationBuildDelete[] = "event:application-build-delete";
inline constexpr char EvtApplicationBuildInfo[] = "event:application-build-info";
inline constexpr char EvtApplicationBuildSubtaskInfo[] = "event:application-build-subtask-info";
inline constexpr char EvtApplicationBuildCacheInvalidate[] = "event:application-build-cache-invalidate";
inline constexpr char EvtAuditAdd[] = "event:audit-add";
inline constexpr char EvtAuditDelete[] = "event:audit-delete";
inline constexpr char EvtAuditStateChange[] = "event:audit-state-change";
inline constexpr char EvtAuditCacheInvalidate[] = "event:audit-cache-invalidate";
inline constexpr char EvtTestAdd[] = "event:test-add";
// DecodeTest takes the add and the state change, not this name.
inline constexpr char EvtTestDelete[] = "event:test-delete";
inline constexpr char EvtTestStateChange[] = "event:test-state-change";
inline constexpr char EvtTestCacheInvalidate[] = "event:test-cache-invalidate";
// Decodes to VNEventTest through DecodeEventTest, while the add and state change of a test give a
// VNTest. Console output, declared last, has a third record.
inline constexpr char EvtTestProgress[] = "event:test-progress";
inline constexpr char EvtImageAdd[] = "event:image-add";
inline constexpr char EvtImageDelete[] = "event:image-delete";
inline constexpr char EvtImageStateChange[] = "event:image-state-change";
// DecodeBuild does not list this name: of the image builds it takes only the info and subtask info
// events, while for applications it takes the starts as well.
inline constexpr char EvtImageBuildStart[] = "event:image-build-start";
inline constexpr char EvtImageBuildDelete[] = "event:image-build-delete";
inline constexpr char EvtImageBuildInfo[] = "event:image-build-info";
inline constexpr char EvtImageBuildSubtaskInfo[] = "event:image-build-subtask-info";
inline constexpr char EvtImageBuildCacheInvalidate[] = "event:image-build-cache-invalidate";
inline constexpr char EvtReleaseImageAdd[] = "event:release-image-add";
inline constexpr char EvtReleaseImageDelete[] = "event:release-image-delete";
inline constexpr char EvtReleaseImageStateChange[] = "event:release-image-state-change";
inline constexpr char EvtReleaseImageCacheInvalidate[] = "event:release-image-cache-invalidate";
// Deployments have only these two names, with no delete and no cache invalidation. The decoder for
// both is DecodeRelPrjDeployment.
inline constexpr char EvtDeploymentAdd[] = "event:deployment-add";
inline constexpr char EvtDeploymentStateChange[] = "event:deployment-state-change";
// The three access token names have no typed decoder; their payloads are read with EventDecode
// into a record that the caller picks.
inline constexpr char EvtAccessTokenAdd[] = "event:access-token-add";
inline constexpr char EvtAccessTokenDelete[] = "event:access-token-delete";
inline constexpr char EvtAccessTokenStateChange[] = "event:access-token-state-change";
// Model boards are separate from boards: DecodeBoard refuses these names. Of the four, only the
// cache invalidation has a typed decoder.
inline constexpr char EvtModelBoardAdd[] = "event:model-board-add";
inline constexpr char EvtModelBoardDelete[] = "event:model-board-delete";
inline constexpr char EvtModelBoardStateChange[] = "event:model-board-state-change";
inline constexpr char EvtModelBoardCacheInvalidate[] = "event:model-board-cache-invalidate";
inline constexpr char EvtBoardAdd[] = "event:board-add";
inline constexpr char EvtBoardDelete[] = "event:board-delete";
inline constexpr char EvtBoardStateChange[] = "event:board-state-change";
inline constexpr char EvtUserDelete[] = "event:user-delete";
// The last entry of EventNames too. A new name must be added to that array and its size raised:
// one entry too many does not compile, but a size raised without an entry compiles and leaves an
// empty name at the end.
inline constexpr char EvtTestConsole[] = "event:test-console";

// All 73 names, in the order in which the factory's package lists them.
inline constexpr std::array<std::string_view, 73> EventNames = {EvtError,
                                                                EvtSessionExpired,
                                                                EvtUserAdd,
                                                                EvtUserDisable,
                                                                EvtUserStateChange,
                                                                EvtTeamAdd,
                                                                EvtTeamStateChange,
                                                                EvtTeamDelete,
                                                                EvtTeamCacheInvalidate,
                                                                EvtTeamInvitationSent,
                                                                EvtProjectAdd,
                                                                EvtProjectDelete,
                                                                EvtProjectStateChange,
                                                                EvtProjectExport,
                                                                EvtProjectImport,
                                                                EvtProjectCacheInvalidate,
                                                                EvtSecretAdd,
                                                                EvtSecretDelete,
                                                                EvtSecretStateChange,
                                                                EvtReleaseProjectAdd,
                                                                EvtReleaseProjectDelete,
                                                                EvtReleaseProjectStateChange,
                                                                EvtMemberAdd,
                                                                EvtMemberDelete,
                                                                EvtMemberStateChange,
                                                                EvtReleaseProjectCacheInvalidate,
                                                                EvtApplicationAdd,
                                                                EvtApplicationDelete,
                                                                EvtApplicationStateChange,
                                                                EvtApplicationCacheInvalidate,
                                                                EvtApplicationPackageFilesChange,
                                                                EvtApplicationActionEnded,
                                                                EvtApplicationBuildSrpmStart,
                                                                EvtApplicationBuildStart,
                                                                EvtApplicationBuildDelete,
                                                                EvtApplicationBuildInfo,
                                                                EvtApplicationBuildSubtaskInfo,
                                                                EvtApplicationBuildCacheInvalidate,
                                                                EvtAuditAdd,
                                                                EvtAuditDelete,
                                                                EvtAuditStateChange,
                                                                EvtAuditCacheInvalidate,
                                                                EvtTestAdd,
                                                                EvtTestDelete,
                                                                EvtTestStateChange,
                                                                EvtTestCacheInvalidate,
                                                                EvtTestProgress,
                                                                EvtImageAdd,
                                                                EvtImageDelete,
                                                                EvtImageStateChange,
                                                                EvtImageBuildStart,
                                                                EvtImageBuildDelete,
                                                                EvtImageBuildInfo,
                                                                EvtImageBuildSubtaskInfo,
                                                                EvtImageBuildCacheInvalidate,
                                                                EvtReleaseImageAdd,
                                                                EvtReleaseImageDelete,
                                                                EvtReleaseImageStateChange,
                                                                EvtReleaseImageCacheInvalidate,
                                                                EvtDeploymentAdd,
                                                                EvtDeploymentStateChange,
                                                                EvtAccessTokenAdd,
                                                                EvtAccessTokenDelete,
                                                                EvtAccessTokenStateChange,
                                                                EvtModelBoardAdd,
                                                                EvtModelBoardDelete,
                                                                EvtModelBoardStateChange,
                                                                EvtModelBoardCacheInvalidate,
                                                                EvtBoardAdd,
                                                                EvtBoardDelete,
                                                                EvtBoardStateChange,
                                                                EvtUserDelete,
                                                                EvtTestConsole};

// Payload of "event:error" and "event:session-expired".
struct EventError {
  EvtObjectType ObjectType;  // "session" for an expired session
  // Together with ObjectType and ObjectSlug this says which object the error is about; the error
  // itself is in VnError.
  UUID ObjectID;
  std::string ObjectSlug;
  // The error that the factory reports, which is plain data here. It is distinct from the Error
  // returned by DecodeError: when the payload decodes well, that one is empty while this one is
  // filled.
  VNError VnError;
};
VN_RECORD(EventError);

// Payload of the "...-cache-invalidate" events.
struct VNCacheInvalidate {
  // Comes from the payload's own "type" key. It is not the event name, which is EventMsg::Type and
  // is what DecodeCacheInvalidate tests.
  std::string Type;
  UUID ID;
  std::string ParentType;
  UUID ParentID;
  // A text without named values in these headers, so there is no constant to compare it with.
  EvtCacheInvalidateReasonType Reason;
  std::string Name;
  // A list, although its key "event_users_id" reads like a single identifier.
  List<UUID> EventUsersID;
};
VN_RECORD(VNCacheInvalidate);

// Payload of "event:application-package-files-change".
struct VNPackageFilesChange {
  UUID ID;
  std::string Slug;
  // Three separate lists, each empty in a fresh record. A consumer has to go through all three to
  // see the whole change.
  List<std::string> Added;
  List<std::string> Removed;
  List<std::string> Modified;
  // The small parent record of common.h, embedded by value: it is present even when the payload
  // names no parent, and its members are then empty.
  VNObjParent Parent;
};
VN_RECORD(VNPackageFilesChange);

// One factory event. Each decoder accepts only its event names (whole, exact, case-sensitive):
// for another name it returns an empty record and the error "Invalid type" (with the stack where
// it was made); otherwise it decodes Data into a fresh record and returns it, filled as far as
// decoding got, with the decoding error if any. A null payload gives an empty record, no error.
struct EventMsg {
  // A text, not the Time type that VNObjectAccessToken uses. The member hides that type's name
  // inside this struct, so a member of the type would have to be declared with a qualified name.
  std::string Time;  // as the factory sends it
  UUID FromUserID;
  // A text, where FromUserID is a UUID, so a session identifier need not have the form of a UUID.
  std::string FromSessionID;
  // Selects the decoder. Read it before calling one, since a wrong choice gives only an "Invalid
  // type" error and an empty record.
  std::string Type;  // the event name
  // Left undecoded because its form depends on Type. The message can thus be read, passed on or
  // logged before anyone knows which record fits, and an unknown event keeps its payload.
  JsonValue Data;    // the payload

  // The decoders are const and keep no result: each call converts Data to text and decodes it
  // again, so hold on to the returned record when it is needed twice.
  std::pair<EventError, Error> DecodeError() const;
  std::pair<VNUser, Error> DecodeUser() const;
  std::pair<VNTeam, Error> DecodeTeam() const;
  std::pair<VNMember, Error> DecodeMember() const;
  // For a payload that holds a list. It accepts the names of DecodeMember, so a successful name
  // check does not confirm that the list form was the right choice.
  std::pair<VNMembers, Error> DecodeMembers() const;
  std::pair<VNProjectFull, Error> DecodeProject() const;
  std::pair<VNSecret, Error> DecodeSecret() const;
  std::pair<VNApplicationFull, Error> DecodeApplication() const;
  std::pair<VNPackageFilesChange, Error> DecodeAppPackageFilesChange() const;
  std::pair<VNAppAction, Error> DecodeAppActionEnded() const;
  // Serves application and image builds alike, six names in all.
  std::pair<VNBuildFull, Error> DecodeBuild() const;
  std::pair<VNTest, Error> DecodeTest() const;
  // For the progress event only; the test's own add and state change go to DecodeTest.
  std::pair<VNEventTest, Error> DecodeEventTest() const;
  std::pair<VNEventTestConsole, Error> DecodeEventTestConsole() const;
  std::pair<VNImage, Error> DecodeImage() const;
  std::pair<VNExportProjectState, Error> DecodeExportProject() const;
  std::pair<VNImportProjectState, Error> DecodeImportProject() const;
  std::pair<VNReleaseProjectFull, Error> DecodeReleaseProject() const;
  std::pair<VNReleaseImageFull, Error> DecodeReleaseImage() const;
  std::pair<VNAuditFull, Error> DecodeAudit() const;
  std::pair<VNDeploymentFull, Error> DecodeRelPrjDeployment() const;
  // Any name of 17 characters or more that ends with "-cache-invalidate".
  std::pair<VNCacheInvalidate, Error> DecodeCacheInvalidate() const;
  // Takes the add, delete and state change of a board, none of the model board names.
  std::pair<VNBoardFull, Error> DecodeBoard() const;
};
// The message is a record like its payloads, so reading an event takes two steps: the message is
// filled from JSON first, with Data still raw, then a decoder turns Data into its own record.
VN_RECORD(EventMsg);

// Decodes the payload of any event into dest (merging, as fromJson does), whatever the event's
// name; returns the name and the decoding error (none on success). The payload goes through its
// JSON text, as the factory's own clients do it: a number written 7.0 reads as the integer 7.
template <class T>
std::pair<std::string, Error> EventDecode(T& dest, const EventMsg& event) {
  // Because of the merge, a reused dest keeps what the payload does not mention: with Priority at
  // 5, a VNInheritance payload that has only "id" leaves 5, and one with "priority": 7 makes it 7.
  // Start from an empty record, as the typed decoders do, when older values must not show through.
  // The name is returned even when decoding fails, so the caller can report which event it was.
  return {event.Type, fromJsonText(event.Data.toCompactText(), dest)};
}

}  // namespace vn::vnapiv1
