/*
 * Maps distribution, language-tool and audit records to their JSON keys, then sends the build,
 * test-run, audit, distribution and package requests. A typical method makes a single call and
 * decodes the reply into out, while full lists are gathered by allPages. The one piece of state is
 * keptDistros_, which VNDistrosGet fills on first success and serves from afterwards. The package
 * queries share repoPath and repoQuery and differ in the filter and in the infos they ask for.
 */
#include "vnxxxapi/bckapi/bck_builds.h"

#include "core/json.h"
#include "vnapiv1/codec_impl.h"
#include "vnxxxapi/bckapi/bck_endpoint.h"

// These keys serve twice: for decoding replies and for ConvertVnCliDistrosToBCKDistros, which
// passes values on by key. Changing one affects both.
VN_FIELDS_IN(vn::bckapi, VNCliDistribution) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("name", r.Name);
  f("version", r.Version);
  f("sub_version", r.SubVersion);
  f("description", r.Description);
  f("arches", r.Architectures);
  f("nb_rpms_per_arch", r.NbRPMsPerArch);
}

// VNDistrosGet fills only the list behind "data"; the paging members carry values only when a
// whole page is decoded, as in VNDistrosGetByPage.
VN_FIELDS_IN(vn::bckapi, VNCliDistributions) {
  f("data", r.Distros);
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("total_entries", r.TotalEntries);
}

VN_FIELDS_IN(vn::bckapi, VNLanguageToolDesc) {
  f("name", r.Name);
  f("summary", r.Summary);
  f("version", r.Version);
}

VN_FIELDS_IN(vn::bckapi, VNLanguageTools) {
  f("language", r.Language);
  f("tools", r.Tools);
}

VN_FIELDS_IN(vn::bckapi, VNAuditEntry) {
  f("category", r.Category);
  f("tools", r.Tools);
}

// JSON keys are case-sensitive, so the capitals must stay. TOTAL is a value of its own, not a sum
// worked out here.
VN_FIELDS_IN(vn::bckapi, VNAuditCodeReport) {
  f("CRITICAL", r.Critical);
  f("HIGH", r.High);
  f("INFO", r.Info);
  f("LOW", r.Low);
  f("MEDIUM", r.Medium);
  f("UNKNOWN", r.Unknown);
  f("TOTAL", r.Total);
}

VN_FIELDS_IN(vn::bckapi, VNAuditResult) {
  f("tool", r.Tool);
  f("report", r.Report);
}

// The key "report" occurs at two levels: here it fills TotalReport, in VNAuditResult the Report of
// a single tool.
VN_FIELDS_IN(vn::bckapi, VNAuditResults) {
  f("analyze", r.Analyse);
  f("report", r.TotalReport);
}

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

// Converts by writing the record to JSON and reading it back as the other type, so a value is
// carried over only if both mappings use the same key for it. A failed read is returned as the
// error.
Error ConvertVnCliDistrosToBCKDistros(const VNCliDistributions& in, VNDistros& out) {
  return fromJson(toJson(in), out);
}

// ---- Builds --------------------------------------------------------------------------------

Error VNBCKBuilds::BuildGet(VNBuildFull& out, const std::string& build) {
  return call("GET", format("/builds/{}", seg(build)), {}, into(&out), kind::build);
}

Error VNBCKBuilds::BuildCancel(const std::string& build, VNBuildFull* out) {
  return call("POST", format("/builds/{}/cancel", seg(build)), {}, into(out), kind::build);
}

// The identifiers travel in the body, so they skip seg: builds "a" and "b" are sent as ["a","b"].
// An empty vector is not stopped here. The reply is not decoded.
Error VNBCKBuilds::BuildsCancel(const std::vector<std::string>& builds) {
  return call("POST", "/builds/cancel", vnhttp::JsonBody(ojson(builds)), nullptr, kind::build);
}

Error VNBCKBuilds::VNBuildsListByPage(VNBuilds& out, int page, int perPage, const std::string& filters) {
  return call("GET", "/builds", {}, into(&out), kind::build, pageQuery(page, perPage, filterQuery(filters)));
}

Error VNBCKBuilds::VNBuildsListAll(VNBuilds& out, const std::string& filters) {
  return allPages(*this, "/builds", "", filterQuery(filters), out.Builds, &VNBuilds::Builds, kind::none);
}

// The extra key is added to an ordinary page query, so paging and filters still apply.
Error VNBCKBuilds::VNBuildsLastPerDistro(VNBuilds& out, int page, int perPage, const std::string& filters) {
  QueryEntries q = pageQuery(page, perPage, filterQuery(filters));
  q["last_build_per_distro"] = "true";
  return call("GET", "/builds", {}, into(&out), kind::build, q);
}

// ---- Test runs -----------------------------------------------------------------------------

Error VNBCKBuilds::GenericTest(const std::string& build, const VNTestStart& request, VNTest* out) {
  // A run is started under its build, but the later calls address it as /tests/{test} without the
  // build, so a caller that wants to follow it should pass out.
  return call("POST", format("/builds/{}/tests", seg(build)), jsonBody(request), into(out), kind::applicationImage);
}

Error VNBCKBuilds::GenericTestGet(VNTest& out, const std::string& test) {
  return call("GET", format("/tests/{}", seg(test)), {}, into(&out), kind::test);
}

Error VNBCKBuilds::GenericTestGetLogsFilesList(const std::string& test, VNFileList& out) {
  return call("GET", format("/tests/{}/listfiles", seg(test)), {}, into(&out), kind::test);
}

// Returns the body as text instead of decoding a record. The file name is a query value, not part
// of the path.
Result<std::string> VNBCKBuilds::GenericTestGetLogsFile(const std::string& test, const std::string& name) {
  return rawGet(*this, format("/tests/{}/logs", seg(test)), {{"name", name}}, kind::test);
}

Error VNBCKBuilds::GenericTestCancel(const std::string& test, VNTest* out) {
  return call("POST", format("/tests/{}/cancel", seg(test)), {}, into(out), kind::test);
}

// ---- Audits --------------------------------------------------------------------------------

Error VNBCKBuilds::VNAuditGet(const std::string& audit, VNAuditFull& out) {
  return call("GET", format("/audits/{}", seg(audit)), {}, into(&out), kind::audit);
}

Error VNBCKBuilds::VNAuditToolsList(AuditStruct& out) {
  return call("GET", "/audits/list", {}, into(&out), kind::none);
}

// ---- Distributions and package queries -----------------------------------------------------

Error VNBCKBuilds::VNDistrosGet(VNCliDistributions& out) {
  // An empty list is the only sign that nothing is kept yet, so an empty answer is asked for again
  // on the next call, while a non-empty one is not refreshed here.
  if (keptDistros_.Distros.empty()) {
    // Collected apart and kept only when the whole list arrived, so that a failed page does
    // not leave a partial list kept for the rest of the run.
    VNCliDistributions fresh;
    if (Error e = allPages(*this, "/projects", VNProjectTypeExternal, {}, fresh.Distros, &VNCliDistributions::Distros,
                           kind::none))
      return e;
    keptDistros_ = std::move(fresh);
  }
  // Done whatever the number of entries, so a list that gains nothing is still marked.
  out.Distros.markFilled();
  // Copies, so the kept list survives for the next call, and appends: with 3 kept entries, two
  // calls on the same out leave 6.
  out.Distros.insert(out.Distros.end(), keptDistros_.Distros.begin(), keptDistros_.Distros.end());
  return {};
}

// Neither reads nor fills the kept list, so each call sends a request.
Error VNBCKBuilds::VNDistrosGetByPage(VNCliDistributions& out, int page, int perPage) {
  return call("GET", "/projects", {}, into(&out), kind::none,
              pageQuery(page, perPage, {{"type", VNProjectTypeExternal}}));
}

Error VNBCKBuilds::VNDistroGet(VNCliDistribution& out, const UUID& project) {
  return call("GET", format("/projects/{}", seg(project)), {}, into(&out), kind::project);
}

namespace {
// A JSON object of one text member, written by the JSON writer (the value is never pasted into
// the text).
std::string oneKeyFilter(const char* key, const std::string& value) { return toCompactJson(ojson{{key, value}}); }

// The two literals join into one JSON array, so the comma ending the first piece must stay.
constexpr const char* kVeryVerboseInfos =
    R"(["evr","name","description","summary","version","release","files","sourcerpm","provides","requires",)"
    R"("conflicts","obsoletes","enhances","recommends","suggests","supplements"])";
constexpr const char* kWhatProvidesInfos = R"(["name","summary","files"])";

// arch is set even when empty, distro only when given. Both are written last and replace entries
// of the same name in q.
QueryEntries repoQuery(const std::string& arch, const std::string& distro, QueryEntries q = {}) {
  q["arch"] = arch;
  if (!distro.empty()) q["distro"] = distro;
  return q;
}
std::string repoPath(const UUID& project) { return format("/projects/{}/repo_info", seg(project)); }
}  // namespace

Error VNBCKBuilds::VNPackagesGetByPage(const std::string& arch, const std::string& distro, const std::string& exactName,
                                       const std::string& namePart, const UUID& project, VNRepoInfoRpm& out, int page,
                                       int perPage) {
  QueryEntries q = repoQuery(arch, distro, pageQuery(page, perPage));
  // The exact name wins: "bash" with part "ba" sends {"name":"bash"}, and the part alone sends
  // {"name__substr":"ba"}. With both empty no filter is sent.
  if (!exactName.empty())
    q["filter"] = oneKeyFilter("name", exactName);
  else if (!namePart.empty())
    q["filter"] = oneKeyFilter("name__substr", namePart);
  return call("GET", repoPath(project), {}, into(&out), kind::project, q);
}

// Unlike VNPackagesGetByPage, it sends the filter even for an empty name, and no paging keys.
Error VNBCKBuilds::VNPackagesGetVeryVerbose(const std::string& arch, const std::string& distro,
                                            const std::string& exactName, VNRepoInfoRpm& out, const UUID& project) {
  return call("GET", repoPath(project), {}, into(&out), kind::project,
              repoQuery(arch, distro, {{"filter", oneKeyFilter("name", exactName)}, {"infos", kVeryVerboseInfos}}));
}

// Matches on part of a file path: "bin/ls" sends {"file__substr":"bin/ls"}. The infos include
// "files", so the caller can look for the matching path in the reply.
Error VNBCKBuilds::VNPackagesWhatProvides(const std::string& arch, const std::string& distro,
                                          const std::string& filePart, VNRepoInfoRpm& out, const UUID& project) {
  return call(
      "GET", repoPath(project), {}, into(&out), kind::project,
      repoQuery(arch, distro, {{"filter", oneKeyFilter("file__substr", filePart)}, {"infos", kWhatProvidesInfos}}));
}

}  // namespace vn::bckapi
