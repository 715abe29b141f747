/*
 * Describes builds, their task trees and build requests to the JSON codec. A full build holds one
 * task, the task holds subtasks, and a subtask holds more of its own kind, so reading and writing
 * recurse through the VNSubTask table. On reading, the codec's depth limit bounds that recursion.
 */
#include "vnapiv1/builds.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNBuildParent) {
  f("srpm_id", r.BuildSrpmID);
  f("application_id", r.ApplicationID);
  f("application_slug", r.ApplicationSlug);
  f("project_id", r.ProjectID);
  f("project_slug", r.ProjectSlug);
  f("env_name", r.EnvName);
  f("image_id", r.ImageID);
  f("image_slug", r.ImageSlug);
}

VN_FIELDS(VNBuild) {
  f("id", r.ID);
  f("obj_type", r.ObjType);
  f("build_type", r.BuildType);
  f("status", r.Status);
  f("package_name", r.PackageName);
  f("version", r.Version);
  f("release", r.Release);
  f("package_branch", r.PackageBranch);
  f("revision", r.Revision);
  f("sha_source", r.ShaSource);
  f("repo_uri", r.RepoURI);
  f("created_at", r.CreatedAt);
  f("completion_time", r.CompletionTime);
  f("parent_type", r.ParentType);
  f("parent", r.Parent);
  f("distribution_id", r.DistributionID);
  f("distribution_slug", r.DistributionSlug);
  f("full_data", r.FullData);
  f("comment", r.Comment);
  f("architecture", r.Architecture);
  f("user_launcher_id", r.UserLauncherID);
  f("user_launcher_pseudo", r.UserLauncherPseudo);
  f("started_by_other", r.StartedByOther);
}

VN_FIELDS(VNBuildError) {
  f("fault_code", r.FaultCode);
  f("fault_string", r.FaultString);
}

VN_FIELDS(VNBuildResults) {
  f("srpms", r.SRPMS);
  f("check_deps", r.CheckDeps);
  f("rpms", r.RPMS);
  f("logs", r.Logs);
  f("files", r.Files);
}

VN_FIELDS(VNSubTask) {
  f("completion_time", r.CompletionTime);
  f("id", r.ID);
  f("type", r.Type);
  f("label", r.Label);
  f("method", r.Method);
  f("method_name", r.MethodName);
  // An integer, unlike the "parent" of VNBuild, which is a nested object.
  f("parent", r.Parent);
  f("start_time", r.StartTime);
  f("state", r.State);
  f("watchlog", r.Watchlog);
  f("error", r.Error);
  f("results", r.Results);
  // Names the list only once; its elements come back to this same table. Each generation uses two
  // decoding levels, one for the list and one for the record, so three generations of subtasks
  // take six.
  f("subtasks", r.Subtasks);
}

VN_FIELDS(VNTask) {
  f("completion_time", r.CompletionTime);
  f("id", r.ID);
  f("type", r.Type);
  f("method", r.Method);
  f("method_name", r.MethodName);
  f("start_time", r.StartTime);
  f("state", r.State);
  f("base_url", r.BaseURL);
  f("subtasks", r.Subtasks);
  f("error", r.Error);
}

VN_FIELDS(VNBuildFull) {
  // Keeps the build's own keys ahead of "task" and outside any nested object.
  f.embed(detail::asBase<VNBuild>(r));
  f("task", r.Task);
}

VN_FIELDS(VNBuildStart) {
  f("build_type", r.BuildType);
  // A null list is sent as null and an empty one as [], so which of the two the caller leaves here
  // shows in the request.
  f("apps", r.Applications);
  f("distros", r.Distributions);
  f("comment", r.Comment);
  f("images", r.Images);
}

VN_FIELDS(VNBuilds) {
  f("data", r.Builds);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
