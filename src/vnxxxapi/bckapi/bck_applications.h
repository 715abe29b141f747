// Application endpoints of the factory API client: lists, samples, one application (read,
// create, update, delete, bookmark), its builds, audits and test runs, its packaging files per
// branch (list, look-up, upload, removal, download, archive), its branches and the actions on
// it. Conventions: bck_projects.h.
//
// Environment rule: the requests about one existing application carry the query key `env`, the
// `env` setting ("default" when it is empty), logged as "Environment used: '%s'" at info level.
// Branch rule: the file, archive and action requests always carry `package_active_branch`
// (empty when no branch is given); ApplicationGet, ApplicationCreate and ApplicationUpdate only
// when a branch is given.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"
#include "vnxxxapi/bckapi/bck_endpoint.h"
#include "vnxxxapi/bckapi/bck_projects.h"

namespace vn::bckapi {

// The automatic source-package rebuild options of an application, by option name.
using VNBCSAutoRebuildSrpmOptions = std::map<std::string, bool>;

class VNBCKApplications : public virtual VNBCKProjects {
 public:
  // Every page of /applications, or /projects/{project}/applications when project is set
  // (type: the types joined, "standard" when none; filters when set), appended to out.Apps and
  // sorted by parent project's slug, then slug. Kind "application".
  Error ApplicationsListGetOfTypes(vnapiv1::VNApplications& out, const std::string& project,
                                   const std::vector<std::string>& types, const std::string& filters);
  // One page of the same; filters "bookmarked==true" when bookmarkedOnly. Kind "application".
  Error ApplicationsListByTypePage(vnapiv1::VNApplications& out, const std::string& project,
                                   const std::vector<std::string>& types, int page, int perPage, bool bookmarkedOnly);
  // GET /applications/samples (a JSON array). No kind.
  Error ApplicationsSamplesListGet(vnapiv1::List<vnapiv1::VNSampleApplication>& out);

  // GET /applications/{application}; more passed on. Kind "application".
  Error ApplicationGet(const std::string& application, const std::string& branch, vnapiv1::VNApplicationFull& out,
                       const vnhttp::Options& more = {});
  // One page of /applications/{application}/listfile (show_hidden "true" or "false").
  Error ApplicationGetListFilesPerPage(const std::string& application, const std::string& branch, bool showHidden,
                                       int page, int perPage, vnapiv1::VNFileListApi& out);
  // Every page of the file list (filters when set), appended to out.Data.
  Error ApplicationGetAllFilesList(const std::string& application, const std::string& branch,
                                   const std::string& filters, vnapiv1::VNFileListApi& out);
  // The file named exactly name ("name==<name>" list, then the first exact match); none gives
  // "no file found with the name '%s' on the branch '%s' for the app '%s'".
  Error ApplicationGetVNFileStruct(const std::string& application, const std::string& branch, const std::string& name,
                                   vnapiv1::VNFile& out);
  // DELETE /applications/{application}/file?name=name.
  Error ApplicationRemoveFile(const std::string& application, const std::string& branch, const std::string& name);
  // GET /applications/{application}/file?name=name into dir/name (name alone when dir is
  // empty; sub-directories of name are created, mode 0750). A name that would land outside dir
  // is refused before anything is created or sent. The file is written through a temporary
  // file renamed only on status 200; every other status is an error and leaves nothing.
  Error ApplicationDownloadFile(const std::string& application, const std::string& branch, const std::string& dir,
                                const std::string& name);
  // GET /applications/{application}/export into dir/name, same rules, no directory created.
  Error ApplicationDownloadGitpkgArchive(const std::string& application, const std::string& branch,
                                         const std::string& dir, const std::string& name);

  // POST /projects/{project}/applications (no env). Refuses a null record ("VNApplication").
  // No kind.
  Error ApplicationCreate(const std::string& project, const vnapiv1::VNApplicationFull* application,
                          const std::string& branch, vnapiv1::VNApplicationFull* out = nullptr);
  // PUT /applications/{application}. Refuses a null record ("VNApplication").
  Error ApplicationUpdate(const std::string& application, const vnapiv1::VNApplicationFull* next,
                          const std::string& branch, vnapiv1::VNApplicationFull* out = nullptr);
  Error ApplicationDelete(const std::string& application, vnapiv1::VNApplicationFull* out = nullptr);
  // POST /applications/{application}/bookmark (the factory toggles it).
  Error ApplicationBookmark(const std::string& application, vnapiv1::VNApplicationBookmark* out = nullptr);

  // POST /applications/{uuid}/builds?build_type=buildType.
  Error ApplicationBuild(const vnapiv1::VNBuildStart& request, const std::string& buildType, vnapiv1::VNBuilds* out,
                         const UUID& application);
  // POST /builds/{build}/audits (no env). Kind "application".
  Error ApplicationBuildAudit(const std::string& build, const vnapiv1::AuditStruct& request,
                              vnapiv1::VNAudit* out = nullptr);
  // Every page of /applications/{application}/builds?build_type=..., appended, not sorted.
  // No kind.
  Error ApplicationsBuildsListGet(vnapiv1::VNBuilds& out, const std::string& application, const std::string& buildType);
  // One page; sort when set. No kind.
  Error ApplicationsBuildsListGetByPage(vnapiv1::VNBuilds& out, const std::string& buildType, int page, int perPage,
                                        const std::string& sort, const UUID& application);
  // One page of /applications/{application}/audits; sort when set. No kind.
  Error ApplicationsAuditsListGetByPage(const std::string& application, vnapiv1::VNAudits& out, int page, int perPage,
                                        const std::string& sort);

  // The last test runs of the application: the last_tests of the app_stats entry of the
  // project's test statistics whose app_id is application (canonical text); no entry gives an
  // empty list. Errors of ProjectGetTestsStats unchanged.
  Result<vnapiv1::List<vnapiv1::VNTest>> ApplicationsTestsListGet(const std::string& project,
                                                                  const std::string& application);
  // One page cut from the application's test list, asked once per project and application and
  // kept for the run (an entry without last_tests keeps nothing, so it is asked again).
  Result<vnapiv1::VNTests> ApplicationsTestsListGetByPage(const std::string& project, const std::string& application,
                                                          int page, int perPage);

  // POST /applications/{application}/file: one multipart part "file" per local path.
  Error ApplicationUploadFiles(const std::string& application, const std::string& branch,
                               const std::vector<std::string>& paths, vnapiv1::VNApplicationFull& out);
  // GET /applications/{application}/branches.
  Error ApplicationGetBranchesList(const std::string& application, vnapiv1::VNBranchList& out);
  // POST /applications/{application}/branches; the reply body is not read. Refuses a null
  // branch ("VNBranch").
  Error ApplicationCreateOrUpdateBranch(const std::string& application, const vnapiv1::VNBranch* branch);
  // DELETE /applications/{application}/branches with the name as JSON body. Refuses a null
  // record ("VNBranchName").
  Error ApplicationDeleteBranch(const std::string& application, const vnapiv1::VNBranchName* name);

  // POST /applications/{application}/action?action=action with body (none when empty).
  Error ApplicationPostAction(const std::string& application, const std::string& action, const std::string& branch,
                              const vnhttp::JsonBody& body = {});
  // The "copy" action, no branch. Refuses a null record ("VNApplicationCopy").
  Error ApplicationCopy(const std::string& application, const vnapiv1::VNApplicationCopy* copy);
  // The "refresh_files_package" action, no body.
  Error ApplicationRefreshFiles(const std::string& application, const std::string& branch);
  // The "move_file" action: VNMoveFile{source, destination}.
  Error ApplicationMoveFile(const std::string& application, const std::string& branch, const std::string& source,
                            const std::string& destination);
  // The "exec_file" action: VNExecFile{name, enable}.
  Error ApplicationMakeFileExec(const std::string& application, const std::string& branch, const std::string& name,
                                bool enable);

 private:
  // The env and branch rules: {"env": ...} plus package_active_branch as the method asks.
  QueryEntries appQuery(QueryEntries q = {}) const;
  Error downloadTo(const std::string& path, QueryEntries query, const std::string& dir, const std::string& name,
                   bool makeDirs);

  // Test lists kept for the run, per project and application.
  KeptTestLists keptTests_;
};

}  // namespace vn::bckapi
