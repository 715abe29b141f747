// Image records (with their mkosi and anaconda build settings) and released images.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/accounts.h"
#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// Serves as a base of VNImage, so its members are reached directly on an image. A member name
// shared with VNImageAnacondaConfig would make that access ambiguous.
struct VNImageMkosiConfig {
  std::string MkosiGitUrl;
  std::string MkosiConfig;
  std::string MkosiReference;
  List<std::string> MkosiProfiles;
  List<std::string> MkosiEnvironments;
  List<std::string> MkosiPackages;
};
VN_RECORD(VNImageMkosiConfig);

// Second base of VNImage; the same rule about distinct member names applies here.
struct VNImageAnacondaConfig {
  std::string KickURL;
  std::string KickReference;
  std::string KickstartRelPath;
  std::string KickstartFile;
  std::string InstallTreeURL;
};
VN_RECORD(VNImageAnacondaConfig);

// The keys of both embedded configurations follow the image's own keys, at the same level.
struct VNImage : VNImageMkosiConfig, VNImageAnacondaConfig {
  UUID ID;
  std::string Name;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  UUID DistributionID;
  std::string DistributionSlug;
  std::string Version;
  VNImageState State;
  std::string Architecture;
  std::string SecurityModel;
  UUID UserCreatorID;
  std::string PseudoCreator;
  std::string URL;
  VNObjParent Parent;
  VNImageType Type;
  // The bool members carry initializers because a plain declaration of the record would otherwise
  // leave them indeterminate.
  bool Disabled = false;
  bool FullData = false;
  UUID UpdatedByUserID;
  std::string UpdatedByUserPseudo;
  bool IgnoreVexmexResult = false;
  bool AutoTests = false;
  std::string TestsConf;
  VNImageBuildType ImageBuildType;
};
VN_RECORD(VNImage);

// Adds the member information and access tokens to an image. Code that takes a VNImage reference
// accepts this type too, but copying it into a VNImage drops the two extra members.
struct VNImageFull : VNImage {
  VNMember CurrentUserInfo;
  VNObjectAccessTokens ImageAccessTokens;
};
VN_RECORD(VNImageFull);

struct VNBuildImageVexmex {
  // The build is a 64-bit integer here, whereas VNReleaseImage keeps its BuildImageID as text.
  std::int64_t BuildID = 0;
  std::string CreatedReason;
};
VN_RECORD(VNBuildImageVexmex);

// One page of images. The entries are plain VNImage records, so they carry neither member
// information nor tokens. The paging members go through detail::pageKeys, which receives the whole
// record, so they are not listed by name in its field list.
struct VNImages {
  List<VNImage> Images;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNImages);

struct VNImageReleaseInfo {
  std::string Error;
  List<std::string> ListFiles;
};
VN_RECORD(VNImageReleaseInfo);

// Stands apart from VNImage rather than deriving from it, so a field added to one does not appear
// in the other. It has no build settings.
struct VNReleaseImage {
  UUID ID;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNImageState State;
  std::string Name;
  std::string Version;
  VNImageType Type;
  std::string Architecture;
  std::string SecurityModel;
  UUID UserCreatorID;
  std::string PseudoCreator;
  VNObjParent Parent;
  UUID DistributionID;
  std::string DistributionSlug;
  std::string BuildImageID;
  std::string URL;
  bool FullData = false;
};
VN_RECORD(VNReleaseImage);

// Extends the released image with ReleaseInfo, which becomes a nested object under its own key
// instead of being flattened like the base.
struct VNReleaseImageFull : VNReleaseImage {
  VNMember CurrentUserInfo;
  VNImageReleaseInfo ReleaseInfo;
  VNObjectAccessTokens ImageAccessTokens;
};
VN_RECORD(VNReleaseImageFull);

// Unlike VNImages, this page also holds the ordering and filter texts, both empty until set.
struct VNReleaseImages {
  List<VNReleaseImage> ReleaseImages;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::string OrderBy;
  std::string FilterBy;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNReleaseImages);

}  // namespace vn::vnapiv1
