// Build records: builds with their tasks and nested subtasks, and build requests.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

struct VNBuildParent {
  // Accepts only a JSON integer: 1.5 or a text is a type mismatch and leaves the value in place, 0
  // in a fresh record.
  std::int64_t BuildSrpmID = 0;
  UUID ApplicationID;
  std::string ApplicationSlug;
  UUID ProjectID;
  std::string ProjectSlug;
  std::string EnvName;
  UUID ImageID;
  std::string ImageSlug;
};
VN_RECORD(VNBuildParent);

struct VNBuild {
  std::string ID;  // a text holding a decimal number
  VNObjectType ObjType;
  VNBuildType BuildType;
  VNBuildTaskStatus Status;
  std::string PackageName;
  std::string Version;
  std::string Release;
  std::string PackageBranch;
  std::string Revision;
  std::string ShaSource;
  std::string RepoURI;
  Time CreatedAt;
  Time CompletionTime;
  VNBuildParentType ParentType;
  VNBuildParent Parent;
  UUID DistributionID;
  std::string DistributionSlug;
  bool FullData = false;
  std::string Comment;
  std::string Architecture;
  UUID UserLauncherID;
  std::string UserLauncherPseudo;
  bool StartedByOther = false;
};
VN_RECORD(VNBuild);

// Held by value in tasks and audits, so it is written even when nothing failed, as an object with
// fault_code 0 and an empty fault_string, not as null.
struct VNBuildError {
  std::int64_t FaultCode = 0;
  std::string FaultString;
};
VN_RECORD(VNBuildError);

struct VNBuildResults {
  List<std::string> SRPMS;
  List<std::string> CheckDeps;
  List<std::string> RPMS;
  List<std::string> Logs;
  List<std::string> Files;
};
VN_RECORD(VNBuildResults);

struct VNSubTask {
  // Kept as the text received, unlike VNBuild::CompletionTime, which is parsed; an unusual format
  // here therefore cannot end decoding.
  std::string CompletionTime;
  std::int64_t ID = 0;
  std::string Type;
  std::string Label;
  std::string Method;
  std::string MethodName;
  std::int64_t Parent = 0;
  std::string StartTime;
  VNBuildTaskStatus State;
  std::string Watchlog;
  VNBuildError Error;
  VNBuildResults Results;
  // VNSubTask is still incomplete at this point, so List must hold its elements indirectly; a
  // direct member of the record's own type would not compile.
  List<VNSubTask> Subtasks;  // nested to any depth
};
VN_RECORD(VNSubTask);
using VNSubTasks = List<VNSubTask>;

struct VNTask {
  std::string CompletionTime;
  std::int64_t ID = 0;
  std::string Type;
  std::string Method;
  std::string MethodName;
  std::string StartTime;
  VNBuildTaskStatus State;
  std::string BaseURL;
  // Top of the recursion: the subtasks listed here can hold their own lists in turn.
  VNSubTasks Subtasks;
  VNBuildError Error;
};
VN_RECORD(VNTask);

struct VNBuildFull : VNBuild {
  VNTask Task;
};
VN_RECORD(VNBuildFull);

struct VNBuildStart {
  VNBuildType BuildType;
  List<UUID> Applications;
  List<VNDistro> Distributions;
  std::string Comment;
  List<UUID> Images;
};
VN_RECORD(VNBuildStart);

struct VNBuilds {
  List<VNBuild> Builds;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  // Signed, so a JSON integer above 9223372036854775807 is reported as a mismatch instead of
  // wrapping to a negative number.
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNBuilds);

}  // namespace vn::vnapiv1
