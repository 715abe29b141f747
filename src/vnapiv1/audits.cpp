/*
 * Maps the audit records to and from JSON through one field table each, which serves both the tree
 * codec and the text codec. Output follows the order of the table's lines, while input is matched
 * by key, so a missing key leaves its field as it was. The full audit nests a result object that
 * in turn holds the list of typed entries.
 */
#include "vnapiv1/audits.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNAuditParent) {
  f.embed(detail::asBase<VNObjParent>(r));
  f("build_srpm_id", r.BuildID);
  f("application_id", r.AppID);
  f("application_slug", r.AppSlug);
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
}

VN_FIELDS(VNAudit) {
  f("id", r.ID);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("started_at", r.Started);
  f("ended_at", r.Ended);
  f("audit_category", r.AuditCategory);
  f("status", r.Status);
  f("total_nb", r.TotalNb);
  f("success_nb", r.SuccessNb);
  f("failed_nb", r.FailedNb);
  f("skipped_nb", r.SkippedNb);
  f("user_launcher_id", r.UserLauncherID);
  f("user_launcher_pseudo", r.UserLauncherPseudo);
  f("parent", r.Parent);
  f("full_data", r.FullData);
}

VN_FIELDS(AuditBaseStruct) {
  f("type", r.Type);
  f("entry", r.Entry);
}

VN_FIELDS(AuditStruct) { f("audit", r.Audit); }

VN_FIELDS(VNAuditFull) {
  // Puts the VNAudit keys first and at the same level, so JSON of a full audit also reads as a
  // plain VNAudit, which ignores the four extra keys.
  f.embed(detail::asBase<VNAudit>(r));
  f("base_url", r.BaseURL);
  f("logs", r.Logs);
  f("result", r.Result);
  f("error", r.Error);
}

VN_FIELDS(AuditCodeParams) {
  f("arch", r.Architecture);
  f("tools", r.Tools);
  f("options", r.Options);
  f("excludes", r.Excludes);
}

VN_FIELDS(VNAudits) {
  f("data", r.Audits);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
