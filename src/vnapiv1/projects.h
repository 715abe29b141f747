// Project records, project statistics, secrets, and their list envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnapiv1/accounts.h"
#include "vnapiv1/audits.h"
#include "vnapiv1/common.h"
#include "vnapiv1/tests.h"

namespace vn::vnapiv1 {

// The project record as it appears in lists; VNProjectFull extends it. Numbers and flags have
// initializers, so a fresh record starts from zero and false rather than indeterminate values.
struct VNProject {
  UUID ID;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNPrjState State;
  std::string Name;
  std::string Version;
  std::string SubVersion;
  std::string Description;
  float Coverage = 0;
  VNProjectType Type;
  VNSupportedObjects SupportedObjects;
  bool IsDistribution = false;
  List<VNDistro> Distributions;
  List<VNArch> Architectures;
  UUID UserCreatorID;
  std::string PseudoCreator;
  bool ShortReleaseNaming = false;
  UUID UpdatedByUserID;
  std::string UpdatedByUserPseudo;
  std::int64_t NbApps = 0;
  // Maps an architecture name to its package count. An architecture that is absent from the map is
  // not the same as one counted as 0.
  Map<std::string, std::int64_t> NbRPMsPerArch;
  bool Bookmarked = false;
  VNEnvironment MyEnvironment;
  List<VNEnvironment> Environments;
  std::optional<VNObjParent> Parent;  // not set: the project derives from no other
  bool FullData = false;
};
VN_RECORD(VNProject);

// Adds membership, inheritance, repositories and tokens. Copying it into a VNProject, for instance
// into VNProjects, drops these members.
struct VNProjectFull : VNProject {
  VNMember CurrentUserInfo;
  VNInheritances Inheritances;
  VNRepos Repos;
  VNObjectAccessTokens ProjectAccessTokens;
  // Three states are possible for both switches: unset, false and true. Test has_value() before
  // reading, because an optional that holds false still converts to true in a condition.
  std::optional<bool> AutoRebuildCurrentChanges;
  std::optional<bool> AutoRebuildParentChanges;
};
VN_RECORD(VNProjectFull);

struct VNProjectBookmark {
  UUID ID;
  Time CreatedAt;
  Time UpdatedAt;
  UUID UserID;
  std::string UserPseudo;
  UUID ProjectID;
  std::string ProjectSlug;
};
VN_RECORD(VNProjectBookmark);

// Progress of one project export. Error is plain text and is empty by default, so judge the
// outcome together with Status.
struct VNExportProjectState {
  UUID ProjectID;
  Time StartDate;
  Time EndDate;
  VNStateExportProject Status;
  Time ElapsedAt;
  std::string Error;
};
VN_RECORD(VNExportProjectState);

// Mirrors the export state, but identifies the project through FuturePrjID and has no ElapsedAt.
struct VNImportProjectState {
  UUID FuturePrjID;
  Time StartDate;
  Time EndDate;
  VNStateImportProject Status;
  std::string Error;
};
VN_RECORD(VNImportProjectState);

// Selects branches of one application; it is only used as an entry of VNChangeBuildType.
struct VNAppChangeBuildType {
  UUID ApplicationID;
  List<std::string> Branches;
};
VN_RECORD(VNAppChangeBuildType);

// One build method together with the applications it concerns. Giving two applications different
// methods takes two of these records.
struct VNChangeBuildType {
  VNAppBuildMethod BuildType;
  List<VNAppChangeBuildType> Applications;
};
VN_RECORD(VNChangeBuildType);

// Build counts of one application. The counters are stored independently and nothing here checks
// that they add up to NbTotal.
struct VNBuildStatsApp {
  UUID AppID;
  std::string AppSlug;
  std::string AppName;
  std::string PackageName;
  std::int64_t NbTotal = 0;
  std::int64_t NbFailed = 0;
  std::int64_t NbDone = 0;
  std::int64_t NbCanceled = 0;
};
VN_RECORD(VNBuildStatsApp);

// Project-wide build counts, with the breakdown in AppStats. The totals are their own fields, so
// changing an entry of AppStats does not update them.
struct VNBuildStatsProject {
  UUID ProjectID;
  std::string ProjectSlug;
  std::int64_t NbTotal = 0;
  std::int64_t NbFailed = 0;
  std::int64_t NbDone = 0;
  std::int64_t NbCanceled = 0;
  List<VNBuildStatsApp> AppStats;
};
VN_RECORD(VNBuildStatsProject);

// Test counts of one application. It counts NbSucceeded where the build statistics count NbDone,
// and keeps CI tests and audits in two lists of different types.
struct VNTestStatsApp {
  UUID AppID;
  std::string AppSlug;
  std::string PackageName;
  std::int64_t NbTotal = 0;
  std::int64_t NbFailed = 0;
  std::int64_t NbSucceeded = 0;
  std::int64_t NbCanceled = 0;
  List<VNTest> LastCITests;
  List<VNAudit> LastAuditTests;
};
VN_RECORD(VNTestStatsApp);

// Same counters for an image, which has CI tests but no list of audits.
struct VNTestStatsImg {
  UUID ImageID;
  std::string ImageSlug;
  std::int64_t NbTotal = 0;
  std::int64_t NbFailed = 0;
  std::int64_t NbSucceeded = 0;
  std::int64_t NbCanceled = 0;
  List<VNTest> LastCITests;
};
VN_RECORD(VNTestStatsImg);

// Joins both breakdowns: applications and images stay in separate lists beside the project totals.
struct VNTestStatsProject {
  UUID ProjectID;
  std::int64_t NbTotal = 0;
  std::int64_t NbFailed = 0;
  std::int64_t NbSucceeded = 0;
  std::int64_t NbCanceled = 0;
  List<VNTestStatsApp> AppStats;
  List<VNTestStatsImg> ImageStats;
};
VN_RECORD(VNTestStatsProject);

struct VNSecret {
  // The identifier is text here, not a UUID as in most records of this header, so the two cannot
  // be swapped freely.
  std::string ID;
  std::string Key;
  Time CreatedAt;
  JsonValue Data;  // the secret value; the "data" key is left out when there is none
  VNObjParent Parent;
};
VN_RECORD(VNSecret);

// One page of projects, including the ordering and filter texts that the two pages below lack.
// TotalEntries is a separate number from the size of the Projects list.
struct VNProjects {
  List<VNProject> Projects;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::string OrderBy;
  std::string FilterBy;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNProjects);

struct VNSecrets {
  List<VNSecret> Secrets;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNSecrets);

// Has the same paging members as VNSecrets, which lets both go through the same helper.
struct VNDistros {
  List<VNDistro> Distros;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNDistros);

}  // namespace vn::vnapiv1
