/*
 * Ties the C++ image records to their JSON keys, one field list per record, used both for reading
 * and for writing. In each list r is the record and f receives a key together with the member that
 * holds its value. Records build on one another: a base record's list is embedded flat into the
 * derived one, and page records add their paging members through a shared helper. The key strings
 * are the wire contract, so renaming a member is harmless while changing a key is not.
 */
#include "vnapiv1/images.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

// These keys land beside the keys of VNImage itself, so the mkosi_ prefix also keeps them from
// clashing there.
VN_FIELDS(VNImageMkosiConfig) {
  f("mkosi_git_url", r.MkosiGitUrl);
  f("mkosi_config", r.MkosiConfig);
  f("mkosi_reference", r.MkosiReference);
  f("mkosi_profiles", r.MkosiProfiles);
  f("mkosi_environments", r.MkosiEnvironments);
  f("mkosi_packages", r.MkosiPackages);
}

VN_FIELDS(VNImageAnacondaConfig) {
  f("kick_url", r.KickURL);
  f("kick_reference", r.KickReference);
  // Key and member names differ here and on the next line; match by the string, not by the member.
  f("kick_relative_path", r.KickstartRelPath);
  f("kickstart", r.KickstartFile);
  f("install_tree_url", r.InstallTreeURL);
}

VN_FIELDS(VNImage) {
  f("id", r.ID);
  f("name", r.Name);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("distribution_id", r.DistributionID);
  f("distribution_slug", r.DistributionSlug);
  f("version", r.Version);
  f("state", r.State);
  f("architecture", r.Architecture);
  f("security_model", r.SecurityModel);
  f("user_creator_id", r.UserCreatorID);
  f("pseudo_creator", r.PseudoCreator);
  f("url", r.URL);
  f("parent", r.Parent);
  f("type", r.Type);
  f("disabled", r.Disabled);
  f("full_data", r.FullData);
  f("updated_by_user_id", r.UpdatedByUserID);
  f("updated_by_user_pseudo", r.UpdatedByUserPseudo);
  f("ignore_vexmex_result", r.IgnoreVexmexResult);
  f("auto_tests", r.AutoTests);
  f("tests_conf", r.TestsConf);
  f("image_build_type", r.ImageBuildType);
  // The cast to each base selects which of the two inherited parts to list; embedding both last
  // puts their keys after the image's own.
  f.embed(detail::asBase<VNImageMkosiConfig>(r));
  f.embed(detail::asBase<VNImageAnacondaConfig>(r));
}

VN_FIELDS(VNImageFull) {
  // Embedding nests: VNImage brings 25 keys of its own plus 6 mkosi and 5 anaconda keys, so 36
  // keys precede current_user_info.
  f.embed(detail::asBase<VNImage>(r));
  f("current_user_info", r.CurrentUserInfo);
  f("image_access_tokens", r.ImageAccessTokens);
}

VN_FIELDS(VNBuildImageVexmex) {
  f("build_id", r.BuildID);
  f("created_reason", r.CreatedReason);
}

VN_FIELDS(VNImages) {
  f("data", r.Images);
  detail::pageKeys(f, r);
}

VN_FIELDS(VNImageReleaseInfo) {
  f("error", r.Error);
  f("list_files", r.ListFiles);
}

VN_FIELDS(VNReleaseImage) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("state", r.State);
  f("name", r.Name);
  f("version", r.Version);
  f("type", r.Type);
  f("architecture", r.Architecture);
  f("security_model", r.SecurityModel);
  f("user_creator_id", r.UserCreatorID);
  f("pseudo_creator", r.PseudoCreator);
  f("parent", r.Parent);
  f("distribution_id", r.DistributionID);
  f("distribution_slug", r.DistributionSlug);
  f("build_image_id", r.BuildImageID);
  f("url", r.URL);
  f("full_data", r.FullData);
}

VN_FIELDS(VNReleaseImageFull) {
  f.embed(detail::asBase<VNReleaseImage>(r));
  f("current_user_info", r.CurrentUserInfo);
  f("release_info", r.ReleaseInfo);
  f("image_access_tokens", r.ImageAccessTokens);
}

VN_FIELDS(VNReleaseImages) {
  f("data", r.ReleaseImages);
  // This record has OrderBy and FilterBy, unlike VNImages, hence the ordered variant of the
  // helper.
  detail::orderedPageKeys(f, r);
}

}  // namespace vn::vnapiv1
