// Released projects and the deployments of released projects onto boards.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/accounts.h"
#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// Details of one release. The several status texts are independent strings, not an enumeration, so
// comparisons depend on exact spelling. The four Time members stand for separate moments and none
// is computed from another here.
struct VNProjectReleaseInfo {
  std::string Status;
  std::string ReleaseState;
  std::string Error;
  std::string Version;
  std::string Arches;
  std::string LookASideRepos;
  std::string MultiLibArches;
  std::int64_t MultiLibMethod = 0;
  std::string Owner;
  List<std::string> Results;
  std::string SigKeys;
  std::string Source;
  std::int64_t SourceType = 0;
  std::string StateName;
  std::string StateReason;
  std::string TargetDir;
  Time TimeDone;
  Time TimeStarted;
  Time TimeSubmitted;
  Time TimeToExpire;
};
VN_RECORD(VNProjectReleaseInfo);

// One application contained in a released project. BuildID is text in this record, so convert it
// before comparing it with a numeric build identifier.
struct VNAppsReleased {
  UUID ApplicationID;
  std::string PackageName;
  std::string ShaGitPkg;
  std::string Branch;
  std::string BuildID;
};
VN_RECORD(VNAppsReleased);

// Resembles VNProject but does not derive from it, so a change to shared fields must be made in
// both. Parent is a plain member here, not an optional, so there is no unset state to test.
struct VNReleaseProject {
  UUID ID;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNPrjState State;
  std::string Name;
  std::string Version;
  std::string Description;
  VNProjectType Type;
  VNSupportedObjects SupportedObjects;
  bool IsDistribution = false;
  List<VNArch> Architectures;
  UUID UserCreatorID;
  std::string PseudoCreator;
  bool ShortReleaseNaming = false;
  bool Bookmarked = false;
  VNObjParent Parent;
  UUID DistributionID;
  std::string DistributionSlug;
  std::string RepoURL;
  List<VNAppsReleased> Apps;
  bool FullData = false;
};
VN_RECORD(VNReleaseProject);

// The release details are held as a member and not as a base, so reach them through ReleaseInfo:
// Version is the project's, ReleaseInfo.Version the release's.
struct VNReleaseProjectFull : VNReleaseProject {
  VNMember CurrentUserInfo;
  VNProjectReleaseInfo ReleaseInfo;
  VNObjectAccessTokens ProjectAccessTokens;
};
VN_RECORD(VNReleaseProjectFull);

// One page of released projects; an entry has no ReleaseInfo, which only the full record holds.
struct VNReleaseProjects {
  List<VNReleaseProject> ReleaseProjects;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::string OrderBy;
  std::string FilterBy;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNReleaseProjects);

// Names the boards, one architecture text and the packages for a deployment. Both lists start
// empty, and nothing in the record rejects that.
struct VNDeploy {
  List<UUID> BoardsID;
  std::string Archi;
  List<std::string> RPMs;
};
VN_RECORD(VNDeploy);

// State of the deployment on one board; its Status type differs from that of the whole deployment,
// so the two are not interchangeable.
struct VNDeploymentPerBoard {
  UUID BoardID;
  VNDeploymentStatus Status;
};
VN_RECORD(VNDeploymentPerBoard);

// Adds the log text. A list of these is a different type from a list of plain entries, although
// the entries themselves are related by inheritance.
struct VNDeploymentPerBoardFull : VNDeploymentPerBoard {
  std::string Logs;
};
VN_RECORD(VNDeploymentPerBoardFull);

struct VNDeployment {
  UUID ID;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNDeploymentGlobalStatus Status;  // "finished" ends a deployment wait
  UUID UserLauncherID;
  std::string UserLauncherPseudo;
  VNObjParent ProjectDeployed;
  std::int64_t NbBoards = 0;
  std::string DeviceType;
  // Through a VNDeployment reference this name means this list, even when the object is a
  // VNDeploymentFull. Use the full type to reach the entries with logs.
  List<VNDeploymentPerBoard> DeploymentsPerBoard;
  bool FullData = false;
};
VN_RECORD(VNDeployment);

// Its DeploymentsPerBoard (entries with logs) hides the base record's list of the same key: only
// this one is read from and written to "deployments_per_board"; the base list stays empty.
struct VNDeploymentFull : VNDeployment {
  std::string Name;
  // Separate from the inherited CreatedAt; both are kept and written under their own keys,
  // created_ts and created_at.
  Time CreatedTS;
  Time FinishedTS;
  List<VNDeploymentPerBoardFull> DeploymentsPerBoard;
};
VN_RECORD(VNDeploymentFull);

// One page of deployments, with ordering and filter texts. Storing a VNDeploymentFull here keeps
// only its base part, and with it the base's per-board list.
struct VNDeployments {
  List<VNDeployment> Deployments;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::string OrderBy;
  std::string FilterBy;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNDeployments);

}  // namespace vn::vnapiv1
