// Enumerations of the factory's records and the small records that many others contain.
// Enumerations are texts: values beyond the named ones are kept and printed as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnapiv1/types.h"

namespace vn::vnapiv1 {

using VNProjectType = std::string;
// The alias is a plain std::string, so the compiler accepts any text and does not keep one
// enumeration apart from another. Compare a std::string with a constant, which compares
// characters; == between two of these char arrays would compare addresses.
inline constexpr char VNProjectTypeStandard[] = "standard";
inline constexpr char VNProjectTypeReleased[] = "released";
inline constexpr char VNProjectTypeExternal[] = "external";  // a distribution

using VNPrjState = std::string;
// The same text can belong to several families: "stable" is also an application state and an image
// state, so the text alone does not tell what it describes.
inline constexpr char VNPrjStateStable[] = "stable";

using VNAppState = std::string;
inline constexpr char VNAppStateStable[] = "stable";
inline constexpr char VNAppStateLock[] = "lock";

using VNImageState = std::string;
inline constexpr char VNImageStateStable[] = "stable";

using VNBuildType = std::string;
inline constexpr char VNBuildTypeBuildApp[] = "build-app";
inline constexpr char VNBuildTypeBuildSrpm[] = "build-srpm";
inline constexpr char VNBuildTypeCheckDeps[] = "check-deps";
inline constexpr char VNBuildTypeBuildImage[] = "build-image";

using VNAppBuildMethod = std::string;

using VNBuildTaskStatus = std::string;
inline constexpr char VNBuildTaskStatusBuilding[] = "building";
inline constexpr char VNBuildTaskStatusDone[] = "done";
inline constexpr char VNBuildTaskStatusFailed[] = "failed";
inline constexpr char VNBuildTaskStatusCanceled[] = "canceled";
// Written with a space, where "build-app" or "timed-out" have a hyphen. The comparison is exact,
// so "already-built" would not equal it.
inline constexpr char VNBuildTaskStatusAlreadyBuilt[] = "already built";
inline constexpr char VNBuildTaskStatusClosed[] = "closed";

using VNBuildParentType = std::string;
inline constexpr char VNBuildParentTypeApplication[] = "application";
inline constexpr char VNBuildParentTypeProject[] = "project";
inline constexpr char VNBuildParentTypeImage[] = "image";

using VNTestStatus = std::string;
inline constexpr char VNTestStatusSuccess[] = "success";
inline constexpr char VNTestStatusFailed[] = "failed";
inline constexpr char VNTestStatusAborted[] = "aborted";
inline constexpr char VNTestStatusTimedOut[] = "timed-out";

using VNStateExportProject = std::string;
inline constexpr char VNStateExportProjectDone[] = "done";
inline constexpr char VNStateExportProjectFailed[] = "failed";

using VNStateImportProject = std::string;
// Compare the whole text: a test for the ending "done" would take "upload_manage_info_done" for
// the plain "done" below, and likewise with "failed".
inline constexpr char VNStateImportProjectUploadManageInfoDone[] = "upload_manage_info_done";
inline constexpr char VNStateImportProjectUploadManageInfoFailed[] = "upload_manage_info_failed";
inline constexpr char VNStateImportProjectDone[] = "done";
inline constexpr char VNStateImportProjectFailed[] = "failed";

using VNDeploymentGlobalStatus = std::string;
inline constexpr char VNDeploymentGlobalStatusFinished[] = "finished";

using VNDeploymentStatus = std::string;

using VNBoardType = std::string;
// Upper case, unlike the other enumerations here: "rtm" does not equal VNBoardTypeRTM.
inline constexpr char VNBoardTypeRTM[] = "RTM";
inline constexpr char VNBoardTypeOTA[] = "OTA";
inline constexpr char VNBoardTypeDEV[] = "DEV";

using VNBoardProdServerStatus = std::string;
inline constexpr char VNBoardProdServerStatusAccepted[] = "accepted";
inline constexpr char VNBoardProdServerStatusPreauthorized[] = "preauthorized";
inline constexpr char VNBoardProdServerStatusRejected[] = "rejected";

using VNBoardStatus = std::string;
using VNModelBoardType = std::string;
using VNImageType = std::string;

using VNImageBuildType = std::string;
inline constexpr char VNImageBuildTypeAnaconda[] = "anaconda";
inline constexpr char VNImageBuildTypeMkosi[] = "mkosi";

using VNAppSpecType = std::string;
inline constexpr char VNAppSpecTypeInternal[] = "internal";
inline constexpr char VNAppSpecTypeExternalURL[] = "external_url";
inline constexpr char VNAppSpecTypeRelativePath[] = "relative_path";

using VNAppActionName = std::string;
// These constants drop the "Name" of their alias. VNAppAction itself is a record, the one that
// EventMsg::DecodeAppActionEnded returns.
inline constexpr char VNAppActionCopy[] = "copy";
inline constexpr char VNAppActionRefreshFilesPackage[] = "refresh_files_package";
inline constexpr char VNAppActionMoveFile[] = "move_file";
inline constexpr char VNAppActionExecFile[] = "exec_file";

using VNObjectType = std::string;
using VNMemberType = std::string;
using VNInvitStatusType = std::string;
using VNAuditType = std::string;

using EvtObjectType = std::string;
inline constexpr char EvtObjectTypeSession[] = "session";

using EvtCacheInvalidateReasonType = std::string;

struct VNObjParent {
  UUID ID;
  std::string Slug;
  std::string EnvName;
  VNObjectType Type;
  // Held as a JSON value and not as a text, so it can take any JSON kind; look at its kind before
  // using it as a string.
  JsonValue SubType;
};
VN_RECORD(VNObjParent);

// The member Error is a text and hides the type of that name inside this struct; a member of the
// type would need a qualified name.
struct VNError {
  std::string Status;
  std::string Error;
  std::string DetailedError;
  std::string RedirectURL;
  std::string InternalInfo;
};
VN_RECORD(VNError);

// ID is a text here, while VNDistro has a UUID under that name. The member UUID bears the name of
// its own type, which is why the type is written ::vn::UUID: the short form would change its
// meaning within the struct.
struct VNArch {
  std::string ID;
  ::vn::UUID UUID;
  // The initializers matter for a record declared without braces, whose bools would otherwise hold
  // no defined value.
  bool Set = false;
  bool Mandatory = false;
};
VN_RECORD(VNArch);

struct VNDistro {
  UUID ID;
  std::string Slug;
  std::string Name;
  std::string Version;
  std::string SubVersion;
  bool Set = false;
  bool Mandatory = false;
  std::string Description;
  List<VNArch> Architectures;
  // One 64-bit integer for each key. Nothing in this struct ties the keys to the entries of
  // Architectures, so look a key up before relying on it.
  Map<std::string, std::int64_t> NbRPMsPerArch;
};
VN_RECORD(VNDistro);

struct VNEnvironment {
  std::string Name;
  std::string Description;
  UUID ProjectID;
  std::string ProjectSlug;
  bool Default = false;
  bool UnProtected = false;
};
VN_RECORD(VNEnvironment);

struct VNSupportedObjects {
  bool Applications = false;
  bool Images = false;
  bool Containers = false;
};
VN_RECORD(VNSupportedObjects);

struct VNInheritance {
  UUID ID;
  std::int64_t Priority = 0;
};
VN_RECORD(VNInheritance);
using VNInheritances = List<VNInheritance>;

// Holds a whole VNDistro by value, so VNDistro must be defined above it.
struct VNRepo {
  VNDistro Distro;
  std::string Build;
  std::string Release;
};
VN_RECORD(VNRepo);
using VNRepos = List<VNRepo>;

struct VNObjectAccessToken {
  UUID ID;
  Time CreatedAt;
  Time UpdatedAt;
  Time LastUsedAt;
  std::string JWT;
  Time ExpirationTime;
  std::string ObjectType;
  // Optional, so that "no project" stays distinct from a UUID that happens to be zero. Test each
  // one before reading it; ID above is a plain UUID and has no such empty state.
  std::optional<UUID> ProjectID;
  std::optional<UUID> ImageID;
  std::optional<UUID> UpdatedByID;
};
VN_RECORD(VNObjectAccessToken);
using VNObjectAccessTokens = List<VNObjectAccessToken>;

}  // namespace vn::vnapiv1
