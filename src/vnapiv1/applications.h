// Application records (source packages with branches and files) and their list envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// Bit set of the cases in which the factory rebuilds an application's source package by itself.
struct AutoSRPMFieldType {
  // Left public because the codec in applications.cpp decodes directly into it.
  std::int64_t Value = 0;

  constexpr AutoSRPMFieldType() = default;
  // Implicit in both directions, so flags combine with plain operators: AutoSRPMPkgChanges |
  // AutoSRPMDistBranch converts to integers, gives 5, and converts back on assignment.
  constexpr AutoSRPMFieldType(std::int64_t v) : Value(v) {}
  constexpr operator std::int64_t() const { return Value; }

  // Every bit of mask is set in the value (a mask of 0 gives true).
  constexpr bool ShouldAutoRSrpmBuild(AutoSRPMFieldType mask) const { return (Value & mask.Value) == mask.Value; }
  // No automatic case at all.
  constexpr bool NoAutoBuildSrpmFlags() const { return Value == 0; }
};
// Each constant is one separate bit, so a further one would have to be 16. With Value 5, a mask of
// 4 is fully set and gives true, while a mask of 3 leaves 5 & 3 = 1, which is not 3, and gives
// false.
inline constexpr AutoSRPMFieldType AutoSRPMPkgChanges{1};   // "pkg_changes"
inline constexpr AutoSRPMFieldType AutoSRPMMetaChanges{2};  // "meta_changes"
inline constexpr AutoSRPMFieldType AutoSRPMDistBranch{4};   // "dist_branch"
// This is a bit like the others: a value of 8 is not zero, so NoAutoBuildSrpmFlags is false for
// it.
inline constexpr AutoSRPMFieldType AutoSRPMNoSrpmBld{8};    // "no_srpm_bld"

// One shape serves both AutoTests and AutoAudits. ID is free text here, not a UUID.
struct VNTestConf {
  std::string ID;
  bool Set = false;
  bool Mandatory = false;
};
VN_RECORD(VNTestConf);

struct VNPrjDistroOver {
  UUID PrjDistroID;
  std::string PrjDistroSlug;
};
VN_RECORD(VNPrjDistroOver);
// Distribution UUID -> the project distribution given for it.
using VNOverrides = Map<UUID, VNPrjDistroOver>;

struct BranchData {
  std::string Revision;
  std::string SourcesURI;
  VNAppSpecType SpecfileType;
  std::string SpecfileLocation;
  std::string SpecfileAuthorization;
  VNAppBuildMethod BuildType;
};
VN_RECORD(BranchData);

// Version stands beside the data it belongs to, so a reader can look at it before relying on the
// layout of Data.
struct VNApplicationMetadata {
  std::string Version;  // "1.1.0" is written on creation
  BranchData Data;
};
VN_RECORD(VNApplicationMetadata);

struct VNApplication {
  UUID ID;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNAppState State;
  UUID UserCreatorID;
  std::string UserCreatorPseudo;
  UUID UpdatedByUserID;
  std::string UpdatedByUserPseudo;
  std::string Name;
  std::string PackageName;
  std::string Description;
  float Coverage = 0;
  List<VNDistro> Distributions;
  VNTestConf AutoTests;
  VNTestConf AutoAudits;
  std::string AuditsConf;
  std::string TestsConf;
  AutoSRPMFieldType AutoRSrpmBuild;
  bool IgnoreCheckDepsResult = false;
  bool IgnoreMissingVelTestRpm = false;
  VNObjParent Parent;
  bool Bookmarked = false;
  bool AccessFiles = false;
  bool FullData = false;
};
VN_RECORD(VNApplication);

// Adds the heavier parts to VNApplication. A list of VNApplication holds only the base, so these
// members are lost when a full record is copied into one.
struct VNApplicationFull : VNApplication {
  VNOverrides Overrides;
  // Values stay as raw JSON, so this type imposes no fixed shape on a service.
  Map<std::string, JsonValue> Services;
  VNApplicationMetadata Metadata;
  std::string PackageActiveBranch;
  std::int64_t PackageNbBranches = 0;
};
VN_RECORD(VNApplicationFull);

// Stands alone instead of deriving from VNApplication: it has no ID, times, state or creator, and
// adds Architectures, which the other lacks.
struct VNSampleApplication {
  std::string Name;
  std::string PackageName;
  std::string Description;
  VNApplicationMetadata Metadata;
  Map<std::string, JsonValue> Services;
  List<VNDistro> Distributions;
  List<VNArch> Architectures;
  VNTestConf AutoTests;
  VNTestConf AutoAudits;
  AutoSRPMFieldType AutoRSrpmBuild;
  std::string PackageActiveBranch;
};
VN_RECORD(VNSampleApplication);

struct VNApplicationBookmark {
  UUID ID;
  Time CreatedAt;
  Time UpdatedAt;
  UUID UserID;
  std::string UserPseudo;
  UUID ApplicationID;
  std::string ApplicationSlug;
};
VN_RECORD(VNApplicationBookmark);

struct VNApplicationCopy {
  UUID Destination;
};
VN_RECORD(VNApplicationCopy);

struct VNAppAction {
  UUID ID;
  std::string Slug;
  VNAppActionName Action;
  // Inside this struct the name Error means this member, not the Error type from core/error.h.
  std::optional<std::string> Error;  // not set: the action succeeded
  VNObjParent Parent;
};
VN_RECORD(VNAppAction);

struct VNBranch {
  std::string Source;
  std::string Destination;
  // Plain strings, whereas the application records hold VNDistro entries, so the two lists cannot
  // be assigned to each other.
  List<std::string> Distributions;
  bool Default = false;
  bool DeprecatedActive = false;
};
VN_RECORD(VNBranch);

struct VNBranchName {
  std::string Name;
};
VN_RECORD(VNBranchName);

// Inherits just the name, so it can stand in wherever a VNBranchName reference is expected.
struct VNBranchChar : VNBranchName {
  bool Default = false;
  bool Protected = false;
  List<std::string> Distributions;
};
VN_RECORD(VNBranchChar);

struct VNBranchList {
  List<VNBranchChar> ListBranches;
  std::string DeprecatedPackageActiveBranch;
};
VN_RECORD(VNBranchList);

struct VNFile {
  std::string ID;
  std::string URL;
  std::string Type;
  bool LFS = false;
  bool Executable = false;
  std::string Name;
  // 64 bits wide, so sizes of 2 GiB and more fit.
  std::int64_t Size = 0;
};
VN_RECORD(VNFile);

struct VNMoveFile {
  std::string Source;
  std::string Destination;
};
VN_RECORD(VNMoveFile);

struct VNExecFile {
  std::string Name;
  bool Enable = false;
};
VN_RECORD(VNExecFile);

struct VNApplications {
  List<VNApplication> Apps;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNApplications);

// Not usable with the pageKeys call of VNApplications as it stands: Order and Filters would be
// left out.
struct VNFileListApi {
  std::int64_t Page = 0;
  std::string Order;
  std::string Filters;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  List<VNFile> Data;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNFileListApi);

// Holds the same data as VNFileListApi with the rows in ListFiles instead of Data. The types are
// unrelated to the compiler, so going from one to the other means copying member by member, and a
// paging member added to one is needed in both.
struct VNFileList {
  std::int64_t Page = 0;
  std::string Order;
  std::string Filters;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  List<VNFile> ListFiles;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNFileList);

}  // namespace vn::vnapiv1
