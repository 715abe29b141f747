/*
 * Ties released projects, their release details and deployments onto boards to JSON keys. Each
 * list pairs keys with members of r and works in both directions. The fuller records embed the
 * plain ones at the same level, then add their own keys. The full deployment is the exception to a
 * simple embed, because it replaces one inherited key with a richer list.
 */
#include "vnapiv1/releases.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNProjectReleaseInfo) {
  f("status", r.Status);
  f("release_state", r.ReleaseState);
  f("error", r.Error);
  f("version", r.Version);
  // This is a single string, whereas the "arches" key of VNReleaseProject below holds a list; the
  // same key has two shapes depending on the object.
  f("arches", r.Arches);
  f("lookaside_repos", r.LookASideRepos);
  f("multilib_arches", r.MultiLibArches);
  f("multilib_method", r.MultiLibMethod);
  f("owner", r.Owner);
  f("results", r.Results);
  f("sigkeys", r.SigKeys);
  f("source", r.Source);
  f("source_type", r.SourceType);
  f("state_name", r.StateName);
  f("state_reason", r.StateReason);
  f("target_dir", r.TargetDir);
  f("time_done", r.TimeDone);
  f("time_started", r.TimeStarted);
  f("time_submitted", r.TimeSubmitted);
  f("time_to_expire", r.TimeToExpire);
}

VN_FIELDS(VNAppsReleased) {
  f("application_id", r.ApplicationID);
  f("package_name", r.PackageName);
  f("sha_git_pkg", r.ShaGitPkg);
  f("branch", r.Branch);
  f("build_id", r.BuildID);
}

VN_FIELDS(VNReleaseProject) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("state", r.State);
  f("name", r.Name);
  f("version", r.Version);
  f("description", r.Description);
  f("type", r.Type);
  f("supported_objects", r.SupportedObjects);
  f("is_distro", r.IsDistribution);
  f("arches", r.Architectures);
  f("user_creator_id", r.UserCreatorID);
  f("pseudo_creator", r.PseudoCreator);
  f("short_release_naming", r.ShortReleaseNaming);
  f("bookmarked", r.Bookmarked);
  f("parent", r.Parent);
  f("distribution_id", r.DistributionID);
  f("distribution_slug", r.DistributionSlug);
  f("repo_url", r.RepoURL);
  f("apps", r.Apps);
  f("full_data", r.FullData);
}

VN_FIELDS(VNReleaseProjectFull) {
  // The base's 23 keys come first. The release details then stay nested under release_info, so
  // their own "version" and "error" keys do not clash with the project's.
  f.embed(detail::asBase<VNReleaseProject>(r));
  f("current_user_info", r.CurrentUserInfo);
  f("release_info", r.ReleaseInfo);
  f("project_access_tokens", r.ProjectAccessTokens);
}

VN_FIELDS(VNReleaseProjects) {
  f("data", r.ReleaseProjects);
  detail::orderedPageKeys(f, r);
}

VN_FIELDS(VNDeploy) {
  // The key is the plural boards_id and carries a list, unlike the single board_id of a per-board
  // entry.
  f("boards_id", r.BoardsID);
  f("archi", r.Archi);
  f("rpms", r.RPMs);
}

VN_FIELDS(VNDeploymentPerBoard) {
  f("board_id", r.BoardID);
  f("status", r.Status);
}

VN_FIELDS(VNDeploymentPerBoardFull) {
  // Makes an entry with logs a superset of the plain entry: board_id, status, then logs.
  f.embed(detail::asBase<VNDeploymentPerBoard>(r));
  f("logs", r.Logs);
}

VN_FIELDS(VNDeployment) {
  f("id", r.ID);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("status", r.Status);
  f("user_launcher_id", r.UserLauncherID);
  f("user_launcher_pseudo", r.UserLauncherPseudo);
  f("project_deployed", r.ProjectDeployed);
  f("nb_boards", r.NbBoards);
  f("device_type", r.DeviceType);
  f("deployments_per_board", r.DeploymentsPerBoard);
  f("full_data", r.FullData);
}

VN_FIELDS(VNDeploymentFull) {
  // The base has 12 keys and 11 pass through. With a plain embed, deployments_per_board would be
  // bound twice, to two lists of different types.
  f.embedHiding(detail::asBase<VNDeployment>(r), "deployments_per_board");
  f("name", r.Name);
  f("created_ts", r.CreatedTS);
  f("finished_ts", r.FinishedTS);
  // Here the name means the list declared in VNDeploymentFull, since a derived member hides the
  // base member of the same name. This line supplies the key held back above; without it the key
  // would be missing.
  f("deployments_per_board", r.DeploymentsPerBoard);
}

VN_FIELDS(VNDeployments) {
  // The entries are plain deployments, so their per-board lists come without logs.
  f("data", r.Deployments);
  detail::orderedPageKeys(f, r);
}

}  // namespace vn::vnapiv1
