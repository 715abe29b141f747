/*
 * Maps image and released-image operations to factory requests, either a single call or a loop
 * over all pages. Text given by the caller enters paths through seg, and the kind passed along
 * decides how errors are worded. The full image and release lists are sorted here once the last
 * page is in; single pages are not. Test runs are picked out of the project's test statistics and,
 * for paging, held in keptTests_.
 */
#include "vnxxxapi/bckapi/bck_images.h"

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

namespace {
// An empty project selects the list that is not bound to a project, rather than a path with an
// empty segment; "p 1" gives "/projects/p%201/images".
std::string imagesPath(const std::string& project) {
  return project.empty() ? "/images" : format("/projects/{}/images", seg(project));
}
}  // namespace

// ---- Images --------------------------------------------------------------------------------

Error VNBCKImages::ImagesListGetOfTypes(VNImages& out, const std::string& project,
                                        const std::vector<std::string>& types, const std::string& filters) {
  // On failure the pages already read stay in out.Images, unsorted.
  if (Error e = allPages(*this, imagesPath(project), typesText(types), filterQuery(filters), out.Images,
                         &VNImages::Images, kind::image))
    return e;
  // Sorting waits for the last page and covers the whole list, including entries that were in
  // out.Images before the call.
  sortList(out.Images, _ImgByLabel{});
  return {};
}

Error VNBCKImages::ImagesListByTypesPerPage(VNImages& out, const std::string& project,
                                            const std::vector<std::string>& types, int page, int perPage) {
  return call("GET", imagesPath(project), {}, into(&out), kind::image,
              pageQuery(page, perPage, {{"type", typesText(types)}}));
}

Error VNBCKImages::ImageGet(const std::string& image, VNImageFull& out, const vnhttp::Options& more) {
  return call("GET", format("/images/{}", seg(image)), {}, into(&out), kind::image, {}, more);
}

Error VNBCKImages::ImageCreate(const VNImageFull* image, VNImageFull* out) {
  // Has to come first: the path below reads image->Parent.ID, so the project comes from the record
  // and not from a parameter.
  if (Error e = needRecord(image, "VNImage")) return e;
  return call("POST", format("/projects/{}/images", seg(image->Parent.ID)), jsonBody(*image), into(out), kind::image);
}

Error VNBCKImages::ImageUpdate(const std::string& image, const VNImageFull* next, VNImageFull* out) {
  if (Error e = needRecord(next, "VNImage")) return e;
  return call("PUT", format("/images/{}", seg(image)), jsonBody(*next), into(out), kind::image);
}

Error VNBCKImages::ImageDelete(const std::string& image, VNImageFull* out) {
  return call("DELETE", format("/images/{}", seg(image)), {}, into(out), kind::image);
}

Error VNBCKImages::ImageMngtImport(const VNImageFull* image, VNImageFull* out) {
  if (Error e = needRecord(image, "VNImage")) return e;
  // With no kind, a 403 keeps the HTTP client's text instead of one worded for images.
  return call("POST", "/images-mngt/import", jsonBody(*image), into(out), kind::none);
}

Error VNBCKImages::ImageBuild(const std::string& image, const std::string& comment, VNBuilds* out) {
  VNBuildStart request;
  request.Comment = comment;
  return call("POST", format("/images/{}/builds", seg(image)), jsonBody(request), into(out), kind::none);
}

Error VNBCKImages::ImagesBuildsListGet(VNBuilds& out, const std::string& image) {
  return allPages(*this, format("/images/{}/builds", seg(image)), "", {}, out.Builds, &VNBuilds::Builds, kind::none);
}

Error VNBCKImages::ImagesBuildsListByPage(VNBuilds& out, int page, int perPage, const std::string& sort,
                                          const UUID& image) {
  QueryEntries q = pageQuery(page, perPage);
  // An empty sort is left out of the query rather than sent as an empty value.
  if (!sort.empty()) q["sort"] = sort;
  return call("GET", format("/images/{}/builds", seg(image)), {}, into(&out), kind::none, q);
}

// Shared by the SBOM and VEX requests. The text in what goes into the path unencoded, so it must
// be a plain segment, as the literals of both callers are; the build number travels in the body,
// not in the path.
Error VNBCKImages::trigger(std::string_view what, std::int64_t build, const std::string& reason, const UUID& image) {
  VNBuildImageVexmex body{.BuildID = build, .CreatedReason = reason};
  return call("POST", format("/images/{}/builds/{}", seg(image), what), jsonBody(body), nullptr, kind::image);
}

Error VNBCKImages::ImagesBuildsTriggerSBOM(std::int64_t build, const std::string& reason, const UUID& image) {
  return trigger("sbom", build, reason, image);
}

Error VNBCKImages::ImagesBuildsTriggerVEX(std::int64_t build, const std::string& reason, const UUID& image) {
  return trigger("vex", build, reason, image);
}

Result<List<VNTest>> VNBCKImages::ImagesTestsListGet(const std::string& project, const std::string& image) {
  VNTestStatsProject stats;
  if (Error e = ProjectGetTestsStats(project, 0, stats)) return fail(e);
  // The comparison is between texts, so image must be the UUID as toString writes it; a slug finds
  // no entry. The first match wins.
  for (const VNTestStatsImg& i : stats.ImageStats)
    if (i.ImageID.toString() == image) return i.LastCITests;
  // Marked filled so that the list is empty but not null: KeptTestLists keeps such a list, whereas
  // a null LastCITests is fetched again on the next call.
  List<VNTest> none;
  none.markFilled();
  return none;
}

Result<VNTests> VNBCKImages::ImagesTestsListGetByPage(const std::string& project, const std::string& image, int page,
                                                      int perPage) {
  // The lambda runs inside page or not at all, so the references it captures are still valid. Once
  // page 1 has stored a list, page 2 is cut from it without reading the statistics again, and
  // later test runs do not show up in it.
  return keptTests_.page(project, image, page, perPage, [&] { return ImagesTestsListGet(project, image); });
}

// ---- Released images -----------------------------------------------------------------------

Error VNBCKImages::ListReleasedImages(VNReleaseImages& out, const std::string& filters) {
  if (Error e = allPages(*this, "/release-images", "", filterQuery(filters), out.ReleaseImages,
                         &VNReleaseImages::ReleaseImages, kind::releaseImage))
    return e;
  sortList(out.ReleaseImages, _RelImgByLabel{});
  return {};
}

Error VNBCKImages::ListReleasedImagesPerPage(VNReleaseImages& out, int page, int perPage) {
  return call("GET", "/release-images", {}, into(&out), kind::releaseImage, pageQuery(page, perPage));
}

Error VNBCKImages::ImageRelease(const std::string& image, const VNReleaseImage* release, VNReleaseImageFull* out) {
  return call("POST", format("/images/{}/release", seg(image)), bodyOrNull(release), into(out), kind::releaseImage);
}

Error VNBCKImages::GetReleasedImage(const std::string& release, VNReleaseImageFull& out, const vnhttp::Options& more) {
  return call("GET", format("/release-images/{}", seg(release)), {}, into(&out), kind::releaseImage, {}, more);
}

Error VNBCKImages::UpdateReleasedImage(const std::string& release, const VNReleaseImage* next,
                                       VNReleaseImageFull* out) {
  // As in ImageRelease, a null record is sent as JSON null, whereas ImageUpdate refuses one before
  // any request.
  return call("PUT", format("/release-images/{}", seg(release)), bodyOrNull(next), into(out), kind::releaseImage);
}

Error VNBCKImages::DeleteReleasedImage(const std::string& release, VNReleaseImageFull* out) {
  return call("DELETE", format("/release-images/{}", seg(release)), {}, into(out), kind::releaseImage);
}

// ---- Members of released images ------------------------------------------------------------

Error VNBCKImages::RelImageMembersListByPage(VNAllMembers& out, int page, int perPage, const UUID& release) {
  return GenericMembersListByPage(release, kRelImageMembersTmpl, out, page, perPage);
}
Error VNBCKImages::RelImageMembersGetAll(VNAllMembers& out, const UUID& release) {
  return GenericMembersGetAll(release, kRelImageMembersTmpl, false, "", out);
}
Error VNBCKImages::RelImageMembersToInvite(const std::string& search, VNAllMembers& out, const UUID& release) {
  // Differs from RelImageMembersGetAll only in the true flag and the search text; both use the
  // same path template.
  return GenericMembersGetAll(release, kRelImageMembersTmpl, true, search, out);
}
Error VNBCKImages::RelImageMembersPut(const std::vector<VNMember>& members, VNMembers* out, const UUID& release) {
  return GenericMembersPut(release, kRelImageMembersTmpl, members, out);
}
Error VNBCKImages::RelImageMembersBye(const UUID& release) {
  // Takes a template of its own, while the other member methods here share kRelImageMembersTmpl.
  return GenericMembersBye(release, kRelImageMembersByeTmpl);
}

}  // namespace vn::bckapi
