/*
 * Ties project records, bookmarks, export and import states, build and test statistics, secrets
 * and their pages to JSON keys. Each list pairs a key with a member of r, and the same list drives
 * reading and writing. Statistics nest: a project's totals hold a list of per-application records,
 * which have field lists of their own. Two behaviours differ from a plain pairing: a base record
 * is embedded at the same level, and a secret's data can be left out.
 */
#include "vnapiv1/projects.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNProject) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("state", r.State);
  f("name", r.Name);
  f("version", r.Version);
  f("sub_version", r.SubVersion);
  f("description", r.Description);
  f("coverage", r.Coverage);
  f("type", r.Type);
  f("supported_objects", r.SupportedObjects);
  // The flag is_distro and the list distros on the next line are separate values; neither is
  // derived from the other here.
  f("is_distro", r.IsDistribution);
  f("distros", r.Distributions);
  f("arches", r.Architectures);
  f("user_creator_id", r.UserCreatorID);
  f("pseudo_creator", r.PseudoCreator);
  f("short_release_naming", r.ShortReleaseNaming);
  f("updated_by_user_id", r.UpdatedByUserID);
  f("updated_by_user_pseudo", r.UpdatedByUserPseudo);
  f("nb_apps", r.NbApps);
  f("nb_rpms_per_arch", r.NbRPMsPerArch);
  f("bookmarked", r.Bookmarked);
  f("my_environment", r.MyEnvironment);
  f("environments", r.Environments);
  // Parent is optional in this record, so the value bound here may be unset, unlike the parent of
  // a secret.
  f("parent", r.Parent);
  f("full_data", r.FullData);
}

VN_FIELDS(VNProjectFull) {
  // Flattens the plain project's keys into this object, so none of the keys below may repeat one
  // of them.
  f.embed(detail::asBase<VNProject>(r));
  f("current_user_info", r.CurrentUserInfo);
  // The inherited projects travel as dep_projects; the member name does not show that.
  f("dep_projects", r.Inheritances);
  f("repos", r.Repos);
  f("project_access_tokens", r.ProjectAccessTokens);
  f("autorebuild_current_project_changes", r.AutoRebuildCurrentChanges);
  f("autorebuild_parent_project_changes", r.AutoRebuildParentChanges);
}

VN_FIELDS(VNProjectBookmark) {
  f("id", r.ID);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("user_id", r.UserID);
  f("user_pseudo", r.UserPseudo);
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
}

VN_FIELDS(VNExportProjectState) {
  // The exported project's own identifier goes out as "id"; there is no separate identifier for
  // the export.
  f("id", r.ProjectID);
  f("start_date", r.StartDate);
  f("end_date", r.EndDate);
  f("status", r.Status);
  f("elapsed_at", r.ElapsedAt);
  f("error", r.Error);
}

VN_FIELDS(VNImportProjectState) {
  // As in the export state the key is "id", but it is bound to FuturePrjID. The import state also
  // has no elapsed_at key.
  f("id", r.FuturePrjID);
  f("start_date", r.StartDate);
  f("end_date", r.EndDate);
  f("status", r.Status);
  f("error", r.Error);
}

VN_FIELDS(VNAppChangeBuildType) {
  f("application_id", r.ApplicationID);
  f("branches", r.Branches);
}

VN_FIELDS(VNChangeBuildType) {
  f("build_type", r.BuildType);
  // Each entry pairs one application with its branches, while the single build_type above applies
  // to the object as a whole.
  f("applications", r.Applications);
}

VN_FIELDS(VNBuildStatsApp) {
  // Build statistics use the application_ prefix, whereas the test statistics below use app_ for
  // the same kind of value. The two must not be unified, since the strings are what the other side
  // matches.
  f("application_id", r.AppID);
  f("application_slug", r.AppSlug);
  f("application_name", r.AppName);
  f("package_name", r.PackageName);
  f("nb_total", r.NbTotal);
  f("nb_failed", r.NbFailed);
  f("nb_done", r.NbDone);
  f("nb_canceled", r.NbCanceled);
}

VN_FIELDS(VNBuildStatsProject) {
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
  f("nb_total", r.NbTotal);
  f("nb_failed", r.NbFailed);
  f("nb_done", r.NbDone);
  f("nb_canceled", r.NbCanceled);
  f("app_stats", r.AppStats);
}

VN_FIELDS(VNTestStatsApp) {
  f("app_id", r.AppID);
  f("app_slug", r.AppSlug);
  f("package_name", r.PackageName);
  f("nb_total", r.NbTotal);
  f("nb_failed", r.NbFailed);
  f("nb_succeeded", r.NbSucceeded);
  f("nb_canceled", r.NbCanceled);
  // The key last_tests holds the CI tests only; audit tests have their own key next to it.
  f("last_tests", r.LastCITests);
  f("last_audit_tests", r.LastAuditTests);
}

VN_FIELDS(VNTestStatsImg) {
  f("image_id", r.ImageID);
  f("image_slug", r.ImageSlug);
  f("nb_total", r.NbTotal);
  f("nb_failed", r.NbFailed);
  f("nb_succeeded", r.NbSucceeded);
  f("nb_canceled", r.NbCanceled);
  f("last_tests", r.LastCITests);
}

VN_FIELDS(VNTestStatsProject) {
  f("project_id", r.ProjectID);
  f("nb_total", r.NbTotal);
  f("nb_failed", r.NbFailed);
  f("nb_succeeded", r.NbSucceeded);
  f("nb_canceled", r.NbCanceled);
  f("app_stats", r.AppStats);
  f("image_stats", r.ImageStats);
}

VN_FIELDS(VNSecret) {
  f("id", r.ID);
  f("key", r.Key);
  f("created_at", r.CreatedAt);
  // Writes the key only when there is data, so a secret listed without its value differs from one
  // that carries a value.
  f.omitEmpty("data", r.Data);
  f("parent", r.Parent);
}

VN_FIELDS(VNProjects) {
  f("data", r.Projects);
  // Projects can be ordered and filtered, so their page uses the ordered helper; secrets and
  // distributions below have no such members and use the plain one.
  detail::orderedPageKeys(f, r);
}

VN_FIELDS(VNSecrets) {
  f("data", r.Secrets);
  detail::pageKeys(f, r);
}

VN_FIELDS(VNDistros) {
  f("data", r.Distros);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
