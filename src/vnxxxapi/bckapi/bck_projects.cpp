/*
 * Turns operations on projects and released projects into HTTP requests: arguments become an
 * encoded path, a query and a JSON body, and call() decodes the reply into the caller's record.
 * Full lists go through allPages(), and those of projects and releases are then sorted. Three
 * methods handle the reply or the request differently: one keeps the page as text, one uploads an
 * archive directly through HTTPCli, and one writes the raw body to a file. Export and import take
 * several calls: an export is started, its state read and its archive downloaded, while an import
 * uploads the archive first and then starts under the identifier that the upload returned.
 */
#include "vnxxxapi/bckapi/bck_projects.h"

#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_endpoint.h"

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

// ---- Projects ------------------------------------------------------------------------------

Error VNBCKProjects::ProjectsListGetOfTypes(VNProjects& out, const std::vector<std::string>& types,
                                            const std::string& filters) {
  // The joined types travel separately from the filters, so both can narrow the same list. If a
  // page fails, the method returns before sorting.
  if (Error e = allPages(*this, "/projects", typesText(types), filterQuery(filters), out.Projects,
                         &VNProjects::Projects, kind::project))
    return e;
  // Entries already in out.Projects before the call are sorted together with the new ones.
  sortList(out.Projects, _PrjByLabel{});
  return {};
}

// Both page methods build their query here, so the decoded page and the text page ask for exactly
// the same thing.
QueryEntries VNBCKProjects::projectsPageQuery(const std::vector<std::string>& types, int page, int perPage,
                                              bool bookmarkedOnly) {
  // The type is passed as an extra entry to be merged with the paging. With no types and
  // bookmarkedOnly true, the query holds the paging, type=standard and filters=bookmarked==true;
  // with bookmarkedOnly false there is no filters entry at all.
  QueryEntries q = pageQuery(page, perPage, {{"type", typesText(types)}});
  if (bookmarkedOnly) q["filters"] = "bookmarked==true";
  return q;
}

Error VNBCKProjects::ProjectsListByTypePage(VNProjects& out, const std::vector<std::string>& types, int page,
                                            int perPage, bool bookmarkedOnly) {
  return call("GET", "/projects", {}, into(&out), kind::project,
              projectsPageQuery(types, page, perPage, bookmarkedOnly));
}

Error VNBCKProjects::ProjectsListByTypePageText(std::string& text, VNBCKPaging& paging,
                                                const std::vector<std::string>& types, int page, int perPage,
                                                bool bookmarkedOnly) {
  // The paging is read before the text is stored, so a body whose paging cannot be read leaves
  // text as it was. The lambda holds references to text and paging, which is fine because keep is
  // a local used only for the call below.
  vnhttp::ReplyInto keep([&](const std::string& body) -> Error {
    if (Error e = paging.updatePagingParams(body)) return e;
    text = body;
    return {};
  });
  return call("GET", "/projects", {}, keep, kind::project, projectsPageQuery(types, page, perPage, bookmarkedOnly));
}

Error VNBCKProjects::ProjectGet(const std::string& project, VNProjectFull& out, const vnhttp::Options& more) {
  return call("GET", format("/projects/{}", seg(project)), {}, into(&out), kind::project, {}, more);
}

Error VNBCKProjects::ProjectCreate(const VNProjectFull* project, VNProjectFull* out) {
  // Must precede the next line, which dereferences project to build the body.
  if (Error e = needRecord(project, "VNProject")) return e;
  return call("POST", "/projects", jsonBody(*project), into(out), kind::project);
}

Error VNBCKProjects::ProjectUpdate(const std::string& project, const VNProjectFull* next, VNProjectFull* out) {
  if (Error e = needRecord(next, "VNProject")) return e;
  // The target comes from the project argument and not from the record, so an ID inside *next does
  // not change which project the path addresses.
  return call("PUT", format("/projects/{}", seg(project)), jsonBody(*next), into(out), kind::project);
}

Error VNBCKProjects::ProjectChangeBuildType(const std::string& project, const VNChangeBuildType& change,
                                            VNProjectFull* out) {
  // Verb and path are those of ProjectUpdate; the action entry is what sets the two requests
  // apart. Without it, the change record would be sent as an ordinary project update.
  return call("PUT", format("/projects/{}", seg(project)), jsonBody(change), into(out), kind::project,
              {{"action", "change_build_type"}});
}

Error VNBCKProjects::ProjectDelete(const std::string& project, VNProjectFull* out) {
  return call("DELETE", format("/projects/{}", seg(project)), {}, into(out), kind::project);
}

Error VNBCKProjects::ProjectBookmark(const std::string& project, VNProjectBookmark* out) {
  // The request carries no wanted state, so out is how the caller learns whether the project is
  // now bookmarked.
  return call("POST", format("/projects/{}/bookmark", seg(project)), {}, into(out), kind::none);
}

Error VNBCKProjects::ProjectBuild(const UUID& project, const VNBuildStart& request, VNBuilds* out) {
  // The reply lists builds, but the kind stays project because the path identifies a project.
  return call("POST", format("/projects/{}/builds", seg(project)), jsonBody(request), into(out), kind::project);
}

Error VNBCKProjects::ProjectGetBuildsStats(const std::string& project, VNBuildStatsProject& out) {
  return call("GET", format("/projects/{}/builds/stats", seg(project)), {}, into(&out), kind::project);
}

Error VNBCKProjects::ProjectGetTestsStats(const std::string& project, int nbLast, VNTestStatsProject& out) {
  QueryEntries q;
  // A count of 5 sends nb-last=5; zero or a negative count sends no entry and leaves the number of
  // tests to the factory.
  if (nbLast > 0) q["nb-last"] = std::to_string(nbLast);
  return call("GET", format("/projects/{}/tests/stats", seg(project)), {}, into(&out), kind::project, q);
}

Error VNBCKProjects::ProjectEnvironmentCreate(const UUID& project, const VNEnvironment& env, VNProjectFull* out) {
  return call("POST", format("/projects/{}/new-env", seg(project)), jsonBody(env), into(out), kind::project);
}

// ---- Export and import ---------------------------------------------------------------------

Error VNBCKProjects::ProjectExport(const std::string& project, VNExportProjectState* out, bool shallow) {
  QueryEntries q;
  // A full export is asked for by leaving the entry out, not by sending shallow=false.
  if (shallow) q["shallow"] = "true";
  return call("POST", format("/projects/{}/export", seg(project)), {}, into(out), kind::none, q);
}

Error VNBCKProjects::ProjectGetExportState(const std::string& project, VNExportProjectState& out) {
  // The path is the same as in ProjectExport and only the verb differs: POST starts an export, GET
  // reads its state, so this can be repeated without starting another.
  return call("GET", format("/projects/{}/export", seg(project)), {}, into(&out), kind::none);
}

Result<std::string> VNBCKProjects::ProjectExportDownload(const std::string& project, const std::string& dir) {
  // The last argument is only the fallback name. The result holds either the path written or the
  // error, so it has to be checked before the path is used.
  return backendFileDownload(format("/projects/{}/export/download", seg(project)), dir, "project_export.zip");
}

Error VNBCKProjects::ProjectImportUpload(const std::string& archive, VNImportProjectState& out) {
  // The connection is used directly below, so it is tested here first; without one the caller gets
  // an error and the archive is not sent.
  if (!HTTPCli) return Error("the factory connection is not open");
  // The upload bypasses call(), so its error is passed through errorInterpreter explicitly to come
  // back in the same form as other failures.
  return errorInterpreter(HTTPCli->UploadFile(archive, "/projects/import", "upload", into(&out)), kind::none);
}

Error VNBCKProjects::ProjectImport(const std::string& futureProject, VNImportProjectState* out) {
  // No body is needed, since the archive went up with ProjectImportUpload and the identifier in
  // the path ties this request to it.
  return call("POST", format("/projects/{}/import", seg(futureProject)), {}, into(out), kind::none);
}

Error VNBCKProjects::ProjectGetImportState(const std::string& project, VNImportProjectState& out) {
  return call("GET", format("/projects/{}/import", seg(project)), {}, into(&out), kind::none);
}

// ---- Secrets -------------------------------------------------------------------------------

Error VNBCKProjects::ProjectSecretsListAll(const UUID& project, VNSecrets& out) {
  // Pages are appended, so reusing a filled record would list the same secrets twice; start from
  // an empty one to get just the current list.
  return allPages(*this, format("/projects/{}/secrets", seg(project)), "", {}, out.Secrets, &VNSecrets::Secrets,
                  kind::project);
}

Error VNBCKProjects::ProjectSecretsListByPage(const UUID& project, VNSecrets& out, int page, int perPage) {
  return call("GET", format("/projects/{}/secrets", seg(project)), {}, into(&out), kind::project,
              pageQuery(page, perPage));
}

Error VNBCKProjects::ProjectSecretCreate(const UUID& project, const VNSecret& secret, VNSecret* out) {
  return call("POST", format("/projects/{}/secrets", seg(project)), jsonBody(secret), into(out), kind::project);
}

Error VNBCKProjects::ProjectSecretDelete(const UUID& project, const std::string& key) {
  // The path is that of the whole secrets collection, and the key entry in the query is what
  // limits the deletion to one secret.
  return call("DELETE", format("/projects/{}/secrets", seg(project)), {}, nullptr, kind::project, {{"key", key}});
}

// ---- Released projects ---------------------------------------------------------------------

Error VNBCKProjects::ListReleasedProject(VNReleaseProjects& out, const std::string& filters) {
  // Releases have no type to select by, hence the empty text; filters are the only way to narrow
  // this list.
  if (Error e = allPages(*this, "/release-projects", "", filterQuery(filters), out.ReleaseProjects,
                         &VNReleaseProjects::ReleaseProjects, kind::releaseProject))
    return e;
  sortList(out.ReleaseProjects, _RelPrjByLabel{});
  return {};
}

Error VNBCKProjects::ListReleasedProjectByPage(VNReleaseProjects& out, int page, int perPage, const UUID& parent) {
  QueryEntries q = pageQuery(page, perPage);
  // The filter is added only for a real parent, so a default-constructed UUID gives releases
  // whatever their parent.
  if (!parent.isNil()) q["filters"] = "parent.id=" + parent.toString();
  return call("GET", "/release-projects", {}, into(&out), kind::releaseProject, q);
}

Error VNBCKProjects::ProjectRelease(const std::string& project, const VNReleaseProject& request,
                                    VNReleaseProjectFull* out) {
  // The path names the project being released, while the reply and the error kind are those of the
  // new release.
  return call("POST", format("/projects/{}/release", seg(project)), jsonBody(request), into(out), kind::releaseProject);
}

Error VNBCKProjects::GetReleasedProject(const std::string& release, VNReleaseProjectFull& out,
                                        const vnhttp::Options& more) {
  return call("GET", format("/release-projects/{}", seg(release)), {}, into(&out), kind::releaseProject, {}, more);
}

Error VNBCKProjects::UpdateReleasedProject(const std::string& release, const VNReleaseProject& next,
                                           VNReleaseProjectFull* out) {
  return call("PUT", format("/release-projects/{}", seg(release)), jsonBody(next), into(out), kind::releaseProject);
}

Error VNBCKProjects::DeleteReleasedProject(const std::string& release, VNReleaseProjectFull* out) {
  return call("DELETE", format("/release-projects/{}", seg(release)), {}, into(out), kind::releaseProject);
}

Error VNBCKProjects::DeployReleasedProject(const std::string& release, const VNDeploy& request, VNDeploymentFull& out) {
  return call("POST", format("/release-projects/{}/deployments", seg(release)), jsonBody(request), into(&out),
              kind::releaseProject);
}

Error VNBCKProjects::GetReleasedProjectRPMSList(const std::string& release, const std::string& arch,
                                                const std::string& distro, VNRepoInfoRpm& out) {
  // Both entries are sent even when empty, unlike the optional ones of ProjectMngtImport.
  return call("GET", format("/release-projects/{}/repo_info", seg(release)), {}, into(&out), kind::releaseProject,
              {{"arch", arch}, {"distro", distro}});
}

// ---- Distribution management and repository inheritance -----------------------------------

Error VNBCKProjects::ProjectMngtImport(const std::string& name, const std::string& version,
                                       const std::string& subVersion, const std::string& tag,
                                       const VNProjectFull& distro, VNProjectFull* out) {
  // Only name is unconditional. A name "demo" with version "8" and the rest empty gives name=demo
  // and version=8, so the factory can tell an omitted value from an empty one. The distro record
  // travels in the body, apart from these entries.
  QueryEntries q{{"name", name}};
  if (!version.empty()) q["version"] = version;
  if (!subVersion.empty()) q["sub_version"] = subVersion;
  if (!tag.empty()) q["tag"] = tag;
  return call("POST", "/projects-mngt/import", jsonBody(distro), into(out), kind::none, q);
}

Error VNBCKProjects::ProjectMngtRefresh(const std::string& project, VNProjectFull* out) {
  return call("PUT", format("/projects-mngt/{}/refresh", seg(project)), {}, into(out), kind::none);
}

Error VNBCKProjects::ProjectGetReposInheritance(const std::string& project, const std::string& file,
                                                const std::string& server) {
  // The body is fetched undecoded because it goes to disk as it is. A slash is added between
  // server and "kbuild", so server should be given without a trailing one.
  auto body = rawGet(*this, format("/projects/{}/repos_inheritances", seg(project)),
                     {{"compo_type", "staging_koji"},
                      {"with_token", "true"},
                      {"inherit", "true"},
                      {"baseurl", server + "/" + "kbuild"}},
                     kind::project);
  // Returning here keeps a failed request from touching the file, so an earlier copy survives.
  if (!body) return body.error();
  return utils::WritePrivateFile(file, *body);
}

}  // namespace vn::bckapi
