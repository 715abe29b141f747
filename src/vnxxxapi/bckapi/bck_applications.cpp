/*
 * Application requests of the back end client: lists, single applications, files, builds, audits,
 * tests, branches and actions. A typical method builds a path and query entries, passes the query
 * through appQuery, and hands both to call for one request or to allPages for a whole list. File
 * transfers use HTTPCli directly, so they check the connection and interpret errors themselves.
 * Actions on an application share ApplicationPostAction, and both downloads share downloadTo,
 * which settles the local path before anything is created or fetched.
 */
#include "vnxxxapi/bckapi/bck_applications.h"

#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_endpoint.h"

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

namespace {

// "a/b" of "a/b/c", "." when there is no directory part.
std::string dirPart(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the general case would return an empty string, so the root is returned by name.
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// The path a download of name into dir is written to, or an error when it would lie outside
// dir (outside the working directory when dir is empty).
Result<std::string> targetIn(const std::string& dir, const std::string& name) {
  std::string base = utils::cleanPath(dir.empty() ? "." : dir);
  std::string target = utils::cleanPath(dir.empty() ? name : dir + "/" + name);
  // Each form of base needs its own test. "." is no textual prefix of a relative target, so there
  // the ways of leaving it are excluded one by one. For "/" the general test would look for a
  // slash at index 1, where "/a" has its 'a'. Otherwise target must start with base followed by
  // '/': with base "out", "out/x" passes, while "out2/x" shares the prefix but has '2' at index 3
  // and is refused.
  bool inside;
  if (base == ".")
    inside = target != "." && target != ".." && target.rfind("../", 0) != 0 && target.front() != '/';
  else if (base == "/")
    inside = target.size() > 1 && target.front() == '/';
  else
    inside = target.size() > base.size() && target.compare(0, base.size(), base) == 0 && target[base.size()] == '/';
  if (!inside)
    return failf("the file name '{}' would be written outside of the directory '{}'", name, dir.empty() ? "." : dir);
  return target;
}
}  // namespace

// ---- Environment rule ----------------------------------------------------------------------

QueryEntries VNBCKApplications::appQuery(QueryEntries q) const {
  // Works on its own copy of the entries, so the caller's set stays unchanged. Requests addressed
  // to an application pass their query through here; those addressed to a project, a build or the
  // samples do not.
  fillEnvInQueryParameters(q);
  return q;
}

// ---- Lists ---------------------------------------------------------------------------------

namespace {
// An empty project selects the list that is not tied to a project.
std::string appsPath(const std::string& project) {
  return project.empty() ? "/applications" : format("/projects/{}/applications", seg(project));
}
QueryEntries withBranch(const std::string& branch, QueryEntries q = {}) {
  // The entry is set even for an empty branch and replaces one already in q. Use branchIfSet where
  // an empty branch must leave the entry out.
  q["package_active_branch"] = branch;
  return q;
}
QueryEntries branchIfSet(const std::string& branch) { return branch.empty() ? QueryEntries{} : withBranch(branch); }
}  // namespace

// Collects the pages into out.Apps and sorts by label afterwards, because the order only holds
// once the pages are together. An error returns before the sort.
Error VNBCKApplications::ApplicationsListGetOfTypes(VNApplications& out, const std::string& project,
                                                    const std::vector<std::string>& types, const std::string& filters) {
  if (Error e = allPages(*this, appsPath(project), typesText(types), filterQuery(filters), out.Apps,
                         &VNApplications::Apps, kind::application))
    return e;
  sortList(out.Apps, _AppByLabel{});
  return {};
}

// Fetches a single page and leaves it in the order received, unlike ApplicationsListGetOfTypes,
// whose sort needs the whole list.
Error VNBCKApplications::ApplicationsListByTypePage(VNApplications& out, const std::string& project,
                                                    const std::vector<std::string>& types, int page, int perPage,
                                                    bool bookmarkedOnly) {
  QueryEntries q = pageQuery(page, perPage, {{"type", typesText(types)}});
  // Goes through the same "filters" entry as other filter expressions, so this method has no room
  // for a filter of the caller's.
  if (bookmarkedOnly) q["filters"] = "bookmarked==true";
  return call("GET", appsPath(project), {}, into(&out), kind::application, q);
}

Error VNBCKApplications::ApplicationsSamplesListGet(List<VNSampleApplication>& out) {
  return call("GET", "/applications/samples", {}, into(&out), kind::none);
}

// ---- One application -----------------------------------------------------------------------

Error VNBCKApplications::ApplicationGet(const std::string& application, const std::string& branch,
                                        VNApplicationFull& out, const vnhttp::Options& more) {
  // An empty branch is left out of the query here, whereas the file methods below always send the
  // entry.
  return call("GET", format("/applications/{}", seg(application)), {}, into(&out), kind::application,
              appQuery(branchIfSet(branch)), more);
}

Error VNBCKApplications::ApplicationGetListFilesPerPage(const std::string& application, const std::string& branch,
                                                        bool showHidden, int page, int perPage, VNFileListApi& out) {
  // show_hidden is sent in both cases, as the text "true" or "false", so the server's default does
  // not come into play.
  QueryEntries q = pageQuery(page, perPage, withBranch(branch, {{"show_hidden", showHidden ? "true" : "false"}}));
  return call("GET", format("/applications/{}/listfile", seg(application)), {}, into(&out), kind::application,
              appQuery(q));
}

Error VNBCKApplications::ApplicationGetAllFilesList(const std::string& application, const std::string& branch,
                                                    const std::string& filters, VNFileListApi& out) {
  // Gathers the pages into out.Data. No show_hidden entry is added here, so hidden files are left
  // to the server's default or to the filters.
  return allPages(*this, format("/applications/{}/listfile", seg(application)), "",
                  appQuery(withBranch(branch, filterQuery(filters))), out.Data, &VNFileListApi::Data,
                  kind::application);
}

// Asks for the list filtered by name, then compares each name exactly, so an entry that merely
// satisfies the filter is not taken for the file. The first exact match is copied to out; with no
// match, or on a failed request, out keeps its former content.
Error VNBCKApplications::ApplicationGetVNFileStruct(const std::string& application, const std::string& branch,
                                                    const std::string& name, VNFile& out) {
  VNFileListApi files;
  if (Error e = ApplicationGetAllFilesList(application, branch, "name==" + name, files)) return e;
  for (const VNFile& f : files.Data) {
    if (f.Name == name) {
      out = f;
      return {};
    }
  }
  return Error::make("no file found with the name '{}' on the branch '{}' for the app '{}'", name, branch, application);
}

Error VNBCKApplications::ApplicationRemoveFile(const std::string& application, const std::string& branch,
                                               const std::string& name) {
  // The file name travels as a query entry rather than in the path, so a name with slashes needs
  // no path segments of its own.
  return call("DELETE", format("/applications/{}/file", seg(application)), {}, nullptr, kind::application,
              appQuery(withBranch(branch, {{"name", name}})));
}

// Order matters here: the target is checked first, then the connection, and only then are
// directories made, so a refused name or a closed connection leaves nothing behind on disk. The
// environment entries are added here, so callers pass only their own query.
Error VNBCKApplications::downloadTo(const std::string& path, QueryEntries query, const std::string& dir,
                                    const std::string& name, bool createDirs) {
  auto target = targetIn(dir, name);
  if (!target) return target.error();
  if (!HTTPCli) return Error("the factory connection is not open");
  std::string parent = dirPart(*target);
  // A parent of "." is the working directory, which needs no creating. Mode 0750 gives the owner
  // full access, the group reading and entering, and others nothing.
  if (createDirs && parent != ".") {
    if (Error e = utils::MkdirAll(parent, 0750)) {
      if (log::Logger* l = logger()) l->errorf("error when creating parents directory {}: {}", dir, e.message());
      return e;
    }
  }
  auto [status, err] =
      HTTPCli->DownloadFile(path, *target, false, "application/json, text/plain", {appQuery(std::move(query))});
  // Only err decides the outcome. The raw error is logged with the file name, and the caller gets
  // the interpreted one.
  if (err) {
    if (log::Logger* l = logger()) l->errorf("error when downloading {}: {}", name, err.message());
    return errorInterpreter(err, kind::application);
  }
  return {};
}

Error VNBCKApplications::ApplicationDownloadFile(const std::string& application, const std::string& branch,
                                                 const std::string& dir, const std::string& name) {
  // The name may contain directories, hence the true: with dir "out" and name "conf/a.yml" the
  // parent "out/conf" is created before the download.
  return downloadTo(format("/applications/{}/file", seg(application)), withBranch(branch, {{"name", name}}), dir, name,
                    true);
}

Error VNBCKApplications::ApplicationDownloadGitpkgArchive(const std::string& application, const std::string& branch,
                                                          const std::string& dir, const std::string& name) {
  // Here name only chooses the local file and is not sent; the branch decides what is exported.
  // Parent directories are not created by downloadTo in this case.
  return downloadTo(format("/applications/{}/export", seg(application)), withBranch(branch), dir, name, false);
}

Error VNBCKApplications::ApplicationCreate(const std::string& project, const VNApplicationFull* application,
                                           const std::string& branch, VNApplicationFull* out) {
  // Must come before jsonBody, which dereferences the pointer. The other methods that take a
  // record by pointer keep the same order.
  if (Error e = needRecord(application, "VNApplication")) return e;
  // The application does not exist yet, so the request is addressed to the project and its query
  // skips appQuery.
  return call("POST", format("/projects/{}/applications", seg(project)), jsonBody(*application), into(out), kind::none,
              branchIfSet(branch));
}

Error VNBCKApplications::ApplicationUpdate(const std::string& application, const VNApplicationFull* next,
                                           const std::string& branch, VNApplicationFull* out) {
  if (Error e = needRecord(next, "VNApplication")) return e;
  // next supplies the whole request body, while the application to change is chosen by the path
  // alone, not by an id inside next.
  return call("PUT", format("/applications/{}", seg(application)), jsonBody(*next), into(out), kind::application,
              appQuery(branchIfSet(branch)));
}

Error VNBCKApplications::ApplicationDelete(const std::string& application, VNApplicationFull* out) {
  // Takes no branch: the request names the application as a whole. ApplicationDeleteBranch is the
  // one for a single branch.
  return call("DELETE", format("/applications/{}", seg(application)), {}, into(out), kind::application, appQuery());
}

Error VNBCKApplications::ApplicationBookmark(const std::string& application, VNApplicationBookmark* out) {
  return call("POST", format("/applications/{}/bookmark", seg(application)), {}, into(out), kind::application,
              appQuery());
}

// ---- Builds, audits, tests -----------------------------------------------------------------

Error VNBCKApplications::ApplicationBuild(const VNBuildStart& request, const std::string& buildType, VNBuilds* out,
                                          const UUID& application) {
  // The kind of build goes in the query and the build settings in the body, so buildType has to be
  // passed even when request is filled in.
  return call("POST", format("/applications/{}/builds", seg(application)), jsonBody(request), into(out),
              kind::application, appQuery({{"build_type", buildType}}));
}

Error VNBCKApplications::ApplicationBuildAudit(const std::string& build, const AuditStruct& request, VNAudit* out) {
  // Addressed by the build's id, with no application in the path and no appQuery.
  return call("POST", format("/builds/{}/audits", seg(build)), jsonBody(request), into(out), kind::application);
}

Error VNBCKApplications::ApplicationsBuildsListGet(VNBuilds& out, const std::string& application,
                                                   const std::string& buildType) {
  // Appends page after page into out.Builds and does not sort; ApplicationsBuildsListGetByPage is
  // the variant that takes a sort order.
  return allPages(*this, format("/applications/{}/builds", seg(application)), "", appQuery({{"build_type", buildType}}),
                  out.Builds, &VNBuilds::Builds, kind::none);
}

Error VNBCKApplications::ApplicationsBuildsListGetByPage(VNBuilds& out, const std::string& buildType, int page,
                                                         int perPage, const std::string& sort,
                                                         const UUID& application) {
  QueryEntries q = pageQuery(page, perPage, {{"build_type", buildType}});
  // An empty sort leaves the entry out, so the server's own order applies instead of an empty sort
  // key.
  if (!sort.empty()) q["sort"] = sort;
  return call("GET", format("/applications/{}/builds", seg(application)), {}, into(&out), kind::none, appQuery(q));
}

Error VNBCKApplications::ApplicationsAuditsListGetByPage(const std::string& application, VNAudits& out, int page,
                                                         int perPage, const std::string& sort) {
  QueryEntries q = pageQuery(page, perPage);
  if (!sort.empty()) q["sort"] = sort;
  return call("GET", format("/applications/{}/audits", seg(application)), {}, into(&out), kind::none, appQuery(q));
}

// Reads the test statistics of the whole project and picks the application's entry from them, so
// the cost follows the size of the project. A failed request is an error, but an application
// missing from the statistics is not.
Result<List<VNTest>> VNBCKApplications::ApplicationsTestsListGet(const std::string& project,
                                                                 const std::string& application) {
  VNTestStatsProject stats;
  if (Error e = ProjectGetTestsStats(project, 0, stats)) return fail(e);
  // The match is by text, so application must be written exactly as toString writes the id;
  // another spelling of the same id finds nothing.
  for (const VNTestStatsApp& a : stats.AppStats)
    if (a.AppID.toString() == application) return a.LastCITests;
  List<VNTest> none;
  // Marks the empty list as filled, so that "no tests" is returned as a real, empty result.
  none.markFilled();
  return none;
}

Result<VNTests> VNBCKApplications::ApplicationsTestsListGetByPage(const std::string& project,
                                                                  const std::string& application, int page,
                                                                  int perPage) {
  // Paging is done by keptTests_, which gets the full list through the lambda. The lambda captures
  // project and application by reference, so it must not be kept and called after this method
  // returns.
  return keptTests_.page(project, application, page, perPage,
                         [&] { return ApplicationsTestsListGet(project, application); });
}

// ---- Files, branches and actions -----------------------------------------------------------

Error VNBCKApplications::ApplicationUploadFiles(const std::string& application, const std::string& branch,
                                                const std::vector<std::string>& paths, VNApplicationFull& out) {
  // call is not used for uploads, so the missing connection has to be caught here before HTTPCli
  // is dereferenced.
  if (!HTTPCli) return Error("the factory connection is not open");
  return errorInterpreter(HTTPCli->UploadFiles(paths, format("/applications/{}/file", seg(application)), "file",
                                               into(&out), {appQuery(withBranch(branch))}),
                          kind::application);
}

Error VNBCKApplications::ApplicationGetBranchesList(const std::string& application, VNBranchList& out) {
  return call("GET", format("/applications/{}/branches", seg(application)), {}, into(&out), kind::application,
              appQuery());
}

Error VNBCKApplications::ApplicationCreateOrUpdateBranch(const std::string& application, const VNBranch* branch) {
  if (Error e = needRecord(branch, "VNBranch")) return e;
  // Creating and updating send the same request; nothing here checks whether the branch exists.
  return call("POST", format("/applications/{}/branches", seg(application)), jsonBody(*branch), nullptr,
              kind::application, appQuery());
}

Error VNBCKApplications::ApplicationDeleteBranch(const std::string& application, const VNBranchName* name) {
  if (Error e = needRecord(name, "VNBranchName")) return e;
  // The branch is named in the request body, since the path is the same one that lists and creates
  // branches.
  return call("DELETE", format("/applications/{}/branches", seg(application)), jsonBody(*name), nullptr,
              kind::application, appQuery());
}

// Common route of the action methods below: the action and branch go in the query, and the
// details, if the action has some, in the body.
Error VNBCKApplications::ApplicationPostAction(const std::string& application, const std::string& action,
                                               const std::string& branch, const vnhttp::JsonBody& body) {
  return call("POST", format("/applications/{}/action", seg(application)), body, nullptr, kind::application,
              appQuery(withBranch(branch, {{"action", action}})));
}

Error VNBCKApplications::ApplicationCopy(const std::string& application, const VNApplicationCopy* copy) {
  if (Error e = needRecord(copy, "VNApplicationCopy")) return e;
  // The branch is passed empty, so the query still holds package_active_branch, with no value; the
  // copy's details are in the body.
  return ApplicationPostAction(application, VNAppActionCopy, "", jsonBody(*copy));
}

Error VNBCKApplications::ApplicationRefreshFiles(const std::string& application, const std::string& branch) {
  return ApplicationPostAction(application, VNAppActionRefreshFilesPackage, branch);
}

Error VNBCKApplications::ApplicationMoveFile(const std::string& application, const std::string& branch,
                                             const std::string& source, const std::string& destination) {
  // Source and destination share the one branch given in the query, so a move does not cross
  // branches.
  return ApplicationPostAction(application, VNAppActionMoveFile, branch,
                               jsonBody(VNMoveFile{.Source = source, .Destination = destination}));
}

Error VNBCKApplications::ApplicationMakeFileExec(const std::string& application, const std::string& branch,
                                                 const std::string& name, bool enable) {
  // One action serves both directions: enable true asks for the file to be executable and false
  // for the opposite.
  return ApplicationPostAction(application, VNAppActionExecFile, branch,
                               jsonBody(VNExecFile{.Name = name, .Enable = enable}));
}

}  // namespace vn::bckapi
