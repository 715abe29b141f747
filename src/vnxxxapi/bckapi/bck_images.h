// Image and image-release endpoints of the factory API client: images (lists, one image, the
// management import, builds, SBOM and VEX requests, test runs), released images, and the
// membership wrappers of released images. Conventions: bck_projects.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"
#include "vnxxxapi/bckapi/bck_endpoint.h"
#include "vnxxxapi/bckapi/bck_members.h"
#include "vnxxxapi/bckapi/bck_projects.h"

namespace vn::bckapi {

class VNBCKImages : public virtual VNBCKProjects, public virtual VNBCKMembers {
 public:
  // Every page of /images, or /projects/{project}/images when project is set (type: the types
  // joined, "standard" when none; filters when set), appended to out.Images and sorted by slug.
  // Kind "image".
  Error ImagesListGetOfTypes(vnapiv1::VNImages& out, const std::string& project, const std::vector<std::string>& types,
                             const std::string& filters);
  // One page of the same, never with filters. Kind "image".
  Error ImagesListByTypesPerPage(vnapiv1::VNImages& out, const std::string& project,
                                 const std::vector<std::string>& types, int page, int perPage);
  // GET /images/{image}; more passed on. Kind "image".
  Error ImageGet(const std::string& image, vnapiv1::VNImageFull& out, const vnhttp::Options& more = {});
  // POST /projects/{image.Parent.ID}/images. Refuses a null image ("VNImage"). Kind "image".
  Error ImageCreate(const vnapiv1::VNImageFull* image, vnapiv1::VNImageFull* out = nullptr);
  // PUT /images/{image}. Refuses a null image ("VNImage"). Kind "image".
  Error ImageUpdate(const std::string& image, const vnapiv1::VNImageFull* next, vnapiv1::VNImageFull* out = nullptr);
  // DELETE /images/{image}. Kind "image".
  Error ImageDelete(const std::string& image, vnapiv1::VNImageFull* out = nullptr);
  // POST /images-mngt/import. Refuses a null image ("VNImage"). No kind.
  Error ImageMngtImport(const vnapiv1::VNImageFull* image, vnapiv1::VNImageFull* out = nullptr);
  // POST /images/{image}/builds with a VNBuildStart holding only the comment. No kind.
  Error ImageBuild(const std::string& image, const std::string& comment, vnapiv1::VNBuilds* out = nullptr);
  // Every page of /images/{image}/builds, appended, not sorted. No kind.
  Error ImagesBuildsListGet(vnapiv1::VNBuilds& out, const std::string& image);
  // One page of /images/{uuid}/builds; sort when set. No kind.
  Error ImagesBuildsListByPage(vnapiv1::VNBuilds& out, int page, int perPage, const std::string& sort,
                               const UUID& image);
  // POST /images/{uuid}/builds/sbom (or /vex) with {build_id, created_reason}; the reply body
  // is not read. Kind "image".
  Error ImagesBuildsTriggerSBOM(std::int64_t build, const std::string& reason, const UUID& image);
  Error ImagesBuildsTriggerVEX(std::int64_t build, const std::string& reason, const UUID& image);
  // The last test runs of the image: the last_tests of the image_stats entry of the project's
  // test statistics whose image_id is image; no entry gives an empty list.
  Result<vnapiv1::List<vnapiv1::VNTest>> ImagesTestsListGet(const std::string& project, const std::string& image);
  // One page cut from the image's test list, asked once per project and image and kept for the
  // run, apart from the application test lists.
  Result<vnapiv1::VNTests> ImagesTestsListGetByPage(const std::string& project, const std::string& image, int page,
                                                    int perPage);

  // ---- Released images (kind "release-image") ----

  // Every page of /release-images (filters when set, no type), appended and sorted by slug.
  Error ListReleasedImages(vnapiv1::VNReleaseImages& out, const std::string& filters);
  Error ListReleasedImagesPerPage(vnapiv1::VNReleaseImages& out, int page, int perPage);
  // POST /images/{image}/release (a null record is sent as JSON null).
  Error ImageRelease(const std::string& image, const vnapiv1::VNReleaseImage* release,
                     vnapiv1::VNReleaseImageFull* out = nullptr);
  // GET /release-images/{release}; more passed on.
  Error GetReleasedImage(const std::string& release, vnapiv1::VNReleaseImageFull& out,
                         const vnhttp::Options& more = {});
  Error UpdateReleasedImage(const std::string& release, const vnapiv1::VNReleaseImage* next,
                            vnapiv1::VNReleaseImageFull* out = nullptr);
  Error DeleteReleasedImage(const std::string& release, vnapiv1::VNReleaseImageFull* out = nullptr);

  // ---- Members of released images (the generic methods with their templates) ----
  Error RelImageMembersListByPage(vnapiv1::VNAllMembers& out, int page, int perPage, const UUID& release);
  Error RelImageMembersGetAll(vnapiv1::VNAllMembers& out, const UUID& release);
  Error RelImageMembersToInvite(const std::string& search, vnapiv1::VNAllMembers& out, const UUID& release);
  Error RelImageMembersPut(const std::vector<vnapiv1::VNMember>& members, vnapiv1::VNMembers* out, const UUID& release);
  Error RelImageMembersBye(const UUID& release);

 private:
  Error trigger(std::string_view what, std::int64_t build, const std::string& reason, const UUID& image);

  // Test lists kept for the run, per project and image.
  KeptTestLists keptTests_;
};

}  // namespace vn::bckapi
