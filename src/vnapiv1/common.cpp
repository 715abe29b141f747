/*
 * Ties each small shared record of common.h to the JSON keys that stand for its members. Each body
 * hands pairs of key and member to f, which the record codec supplies, and does no reading or
 * writing itself. A member left out of its list still compiles but takes no part in the
 * conversion, so a struct and its list must change together.
 */
#include "vnapiv1/common.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNObjParent) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("env_name", r.EnvName);
  f("type", r.Type);
  f("sub_type", r.SubType);
}

VN_FIELDS(VNError) {
  f("status", r.Status);
  f("error", r.Error);
  f("detailed_error", r.DetailedError);
  f("redirect_url", r.RedirectURL);
  f("internal_info", r.InternalInfo);
}

VN_FIELDS(VNArch) {
  f("id", r.ID);
  f("uuid", r.UUID);
  f("set", r.Set);
  f("mandatory", r.Mandatory);
}

VN_FIELDS(VNDistro) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("name", r.Name);
  f("version", r.Version);
  f("sub_version", r.SubVersion);
  f("set", r.Set);
  f("mandatory", r.Mandatory);
  f("description", r.Description);
  // The key is shorter than the member's name. Renaming the member leaves the JSON as it is;
  // changing the key changes the format.
  f("arches", r.Architectures);
  f("nb_rpms_per_arch", r.NbRPMsPerArch);
}

VN_FIELDS(VNEnvironment) {
  f("name", r.Name);
  f("description", r.Description);
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
  f("default", r.Default);
  f("un_protected", r.UnProtected);
}

VN_FIELDS(VNSupportedObjects) {
  f("applications", r.Applications);
  f("images", r.Images);
  f("containers", r.Containers);
}

VN_FIELDS(VNInheritance) {
  f("id", r.ID);
  f("priority", r.Priority);
}

VN_FIELDS(VNRepo) {
  f("distro", r.Distro);
  f("build", r.Build);
  f("release", r.Release);
}

VN_FIELDS(VNObjectAccessToken) {
  f("id", r.ID);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("last_used_at", r.LastUsedAt);
  f("jwt", r.JWT);
  f("expiration_time", r.ExpirationTime);
  f("object_type", r.ObjectType);
  f("project_id", r.ProjectID);
  f("image_id", r.ImageID);
  f("updated_by_id", r.UpdatedByID);
}

}  // namespace vn::vnapiv1
