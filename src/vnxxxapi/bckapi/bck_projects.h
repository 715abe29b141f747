// Project endpoints of the factory API client: projects and what hangs off a project (its
// environments, secrets, builds and statistics, export and import, the repository-inheritance
// file), released projects with their deployment and RPM list, and distribution management.
//
// Conventions of every area (bck_endpoint.h): results go into the caller's record; a result
// taken by pointer may be null (the reply is then decoded into a record that is dropped);
// records to send taken by pointer are refused when null, before any request; identifiers
// taken as text are put into the path percent-encoded, UUIDs in canonical text; every failure
// comes back through errorInterpreter with the method's object kind.
#pragma once

#include <string>
#include <vector>

#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"

namespace vn::bckapi {

class VNBCKProjects : public virtual VNBCKBase {
 public:
  // ---- Projects ----

  // Every page of /projects (type: the types joined, "standard" when none; filters when set),
  // appended to out.Projects and sorted by slug. Kind "project".
  Error ProjectsListGetOfTypes(vnapiv1::VNProjects& out, const std::vector<std::string>& types,
                               const std::string& filters);
  // One page of /projects; filters "bookmarked==true" when bookmarkedOnly. Kind "project".
  Error ProjectsListByTypePage(vnapiv1::VNProjects& out, const std::vector<std::string>& types, int page, int perPage,
                               bool bookmarkedOnly);
  // The same page as the factory wrote it (a VNProjects text), for a caller that decodes it
  // later; only its paging is read now.
  Error ProjectsListByTypePageText(std::string& text, VNBCKPaging& paging, const std::vector<std::string>& types,
                                   int page, int perPage, bool bookmarkedOnly);
  // GET /projects/{project}; more (e.g. redirects followed) passed on. Kind "project".
  Error ProjectGet(const std::string& project, vnapiv1::VNProjectFull& out, const vnhttp::Options& more = {});
  // POST /projects. Refuses a null project ("VNProject"). Kind "project".
  Error ProjectCreate(const vnapiv1::VNProjectFull* project, vnapiv1::VNProjectFull* out = nullptr);
  // PUT /projects/{project}. Refuses a null record ("VNProject"). Kind "project".
  Error ProjectUpdate(const std::string& project, const vnapiv1::VNProjectFull* next,
                      vnapiv1::VNProjectFull* out = nullptr);
  // PUT /projects/{project}?action=change_build_type. Kind "project".
  Error ProjectChangeBuildType(const std::string& project, const vnapiv1::VNChangeBuildType& change,
                               vnapiv1::VNProjectFull* out = nullptr);
  // DELETE /projects/{project}; out is the deleted project. Kind "project".
  Error ProjectDelete(const std::string& project, vnapiv1::VNProjectFull* out = nullptr);
  // POST /projects/{project}/bookmark (the factory toggles it). No kind.
  Error ProjectBookmark(const std::string& project, vnapiv1::VNProjectBookmark* out = nullptr);
  // POST /projects/{uuid}/builds; out lists the builds started. Kind "project".
  Error ProjectBuild(const UUID& project, const vnapiv1::VNBuildStart& request, vnapiv1::VNBuilds* out = nullptr);
  // GET /projects/{project}/builds/stats. Kind "project".
  Error ProjectGetBuildsStats(const std::string& project, vnapiv1::VNBuildStatsProject& out);
  // GET /projects/{project}/tests/stats; nb-last only when nbLast > 0. Kind "project".
  Error ProjectGetTestsStats(const std::string& project, int nbLast, vnapiv1::VNTestStatsProject& out);
  // POST /projects/{uuid}/new-env; out is the project with its new environment. Kind "project".
  Error ProjectEnvironmentCreate(const UUID& project, const vnapiv1::VNEnvironment& env,
                                 vnapiv1::VNProjectFull* out = nullptr);

  // ---- Export and import (no kind) ----

  // POST /projects/{project}/export; shallow=true when shallow.
  Error ProjectExport(const std::string& project, vnapiv1::VNExportProjectState* out, bool shallow);
  // GET /projects/{project}/export.
  Error ProjectGetExportState(const std::string& project, vnapiv1::VNExportProjectState& out);
  // GET /projects/{project}/export/download into dir (the reply's file name, else
  // "project_export.zip"); returns the path written. Nothing is left behind on failure.
  Result<std::string> ProjectExportDownload(const std::string& project, const std::string& dir);
  // POST /projects/import: the archive as the one file of the form field "upload".
  Error ProjectImportUpload(const std::string& archive, vnapiv1::VNImportProjectState& out);
  // POST /projects/{futureProject}/import (the FuturePrjID of the upload's reply).
  Error ProjectImport(const std::string& futureProject, vnapiv1::VNImportProjectState* out = nullptr);
  // GET /projects/{project}/import.
  Error ProjectGetImportState(const std::string& project, vnapiv1::VNImportProjectState& out);

  // ---- Secrets (kind "project") ----

  // Every page of /projects/{uuid}/secrets, appended to out.Secrets, not sorted.
  Error ProjectSecretsListAll(const UUID& project, vnapiv1::VNSecrets& out);
  Error ProjectSecretsListByPage(const UUID& project, vnapiv1::VNSecrets& out, int page, int perPage);
  // POST /projects/{uuid}/secrets with the secret ("key", and "data" holding the value).
  Error ProjectSecretCreate(const UUID& project, const vnapiv1::VNSecret& secret, vnapiv1::VNSecret* out = nullptr);
  // DELETE /projects/{uuid}/secrets?key=key; the reply body is not read.
  Error ProjectSecretDelete(const UUID& project, const std::string& key);

  // ---- Released projects (kind "release-project") ----

  // Every page of /release-projects (filters when set), appended and sorted by slug.
  Error ListReleasedProject(vnapiv1::VNReleaseProjects& out, const std::string& filters);
  // One page; filters "parent.id=<parent>" unless parent is the zero UUID.
  Error ListReleasedProjectByPage(vnapiv1::VNReleaseProjects& out, int page, int perPage, const UUID& parent);
  // POST /projects/{project}/release.
  Error ProjectRelease(const std::string& project, const vnapiv1::VNReleaseProject& request,
                       vnapiv1::VNReleaseProjectFull* out = nullptr);
  // GET /release-projects/{release}; more passed on.
  Error GetReleasedProject(const std::string& release, vnapiv1::VNReleaseProjectFull& out,
                           const vnhttp::Options& more = {});
  Error UpdateReleasedProject(const std::string& release, const vnapiv1::VNReleaseProject& next,
                              vnapiv1::VNReleaseProjectFull* out = nullptr);
  Error DeleteReleasedProject(const std::string& release, vnapiv1::VNReleaseProjectFull* out = nullptr);
  // POST /release-projects/{release}/deployments; out is the deployment started.
  Error DeployReleasedProject(const std::string& release, const vnapiv1::VNDeploy& request,
                              vnapiv1::VNDeploymentFull& out);
  // GET /release-projects/{release}/repo_info; arch and distro always sent.
  Error GetReleasedProjectRPMSList(const std::string& release, const std::string& arch, const std::string& distro,
                                   vnapiv1::VNRepoInfoRpm& out);

  // ---- Distribution management and repository inheritance ----

  // POST /projects-mngt/import?name=..; version, sub_version and tag only when set. No kind.
  Error ProjectMngtImport(const std::string& name, const std::string& version, const std::string& subVersion,
                          const std::string& tag, const vnapiv1::VNProjectFull& distro,
                          vnapiv1::VNProjectFull* out = nullptr);
  // PUT /projects-mngt/{project}/refresh. No kind.
  Error ProjectMngtRefresh(const std::string& project, vnapiv1::VNProjectFull* out = nullptr);
  // GET /projects/{project}/repos_inheritances with its tokens, the body written whole to file
  // (created or truncated, mode 0600: it holds the repositories' tokens). baseurl is server
  // followed by "/kbuild". Kind "project" for the request; the file writer's error unchanged.
  Error ProjectGetReposInheritance(const std::string& project, const std::string& file, const std::string& server);

 private:
  static QueryEntries projectsPageQuery(const std::vector<std::string>& types, int page, int perPage,
                                        bool bookmarkedOnly);
};

}  // namespace vn::bckapi
