// Build, test, audit, distribution and package-query endpoints of the factory API client, with
// the client's own records: the distributions view (the factory's distributions are its
// projects of type external) and the audit catalogue and result records. Conventions:
// bck_projects.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"

namespace vn::bckapi {

// One distribution: a project of type external seen through the fields the client needs.
struct VNCliDistribution {
  UUID ID;                                                // "id"
  std::string Slug;                                       // "slug"
  std::string Name;                                       // "name"
  std::string Version;                                    // "version"
  std::string SubVersion;                                 // "sub_version"
  std::string Description;                                // "description"
  vnapiv1::List<vnapiv1::VNArch> Architectures;           // "arches"
  vnapiv1::Map<std::string, std::int64_t> NbRPMsPerArch;  // "nb_rpms_per_arch"
};
VN_RECORD(VNCliDistribution);

// One page or the whole list of distributions.
struct VNCliDistributions {
  vnapiv1::List<VNCliDistribution> Distros;  // "data"
  std::int64_t Page = 0;                     // "page"
  std::int64_t PerPage = 0;                  // "per_page"
  bool Reverse = false;                      // "reverse"
  std::int64_t TotalEntries = 0;             // "total_entries"
};
VN_RECORD(VNCliDistributions);

// The shared distribution record of a view: the keys both records have are carried over (the
// list replaced by the converted entries); VNDistro's own keys (set, mandatory) keep their
// values. JSON errors are returned unchanged; no request is sent.
Error ConvertVnCliDistrosToBCKDistros(const VNCliDistributions& in, vnapiv1::VNDistros& out);

// The audit catalogue (each "entry" of VNAuditToolsList's reply) and audit results (each
// "entry" of a VNAuditFull's "result"), read by the audit commands.
struct VNLanguageToolDesc {
  std::string Name;     // "name"
  std::string Summary;  // "summary"
  std::string Version;  // "version"
};
VN_RECORD(VNLanguageToolDesc);

struct VNLanguageTools {
  std::string Language;                     // "language"
  vnapiv1::List<VNLanguageToolDesc> Tools;  // "tools"
};
VN_RECORD(VNLanguageTools);

struct VNAuditEntry {
  std::string Category;                  // "category"
  vnapiv1::List<VNLanguageTools> Tools;  // "tools"
};
VN_RECORD(VNAuditEntry);

struct VNAuditCodeReport {
  std::int64_t Critical = 0;  // "CRITICAL"
  std::int64_t High = 0;      // "HIGH"
  std::int64_t Info = 0;      // "INFO"
  std::int64_t Low = 0;       // "LOW"
  std::int64_t Medium = 0;    // "MEDIUM"
  std::int64_t Unknown = 0;   // "UNKNOWN"
  std::int64_t Total = 0;     // "TOTAL"
};
VN_RECORD(VNAuditCodeReport);

struct VNAuditResult {
  std::string Tool;          // "tool"
  VNAuditCodeReport Report;  // "report"
};
VN_RECORD(VNAuditResult);

struct VNAuditResults {
  vnapiv1::List<VNAuditResult> Analyse;  // "analyze"
  VNAuditCodeReport TotalReport;         // "report"
};
VN_RECORD(VNAuditResults);

class VNBCKBuilds : public virtual VNBCKBase {
 public:
  // ---- Builds (kind "build", but the all-pages list has none) ----

  Error BuildGet(vnapiv1::VNBuildFull& out, const std::string& build);
  // POST /builds/{build}/cancel.
  Error BuildCancel(const std::string& build, vnapiv1::VNBuildFull* out = nullptr);
  // POST /builds/cancel with the identifiers as a JSON array of texts; the reply is not read.
  Error BuildsCancel(const std::vector<std::string>& builds);
  // One page of /builds (filters when set).
  Error VNBuildsListByPage(vnapiv1::VNBuilds& out, int page, int perPage, const std::string& filters);
  // Every page of /builds (filters when set), appended, not sorted. No kind.
  Error VNBuildsListAll(vnapiv1::VNBuilds& out, const std::string& filters);
  // One page of /builds?last_build_per_distro=true, as the factory selects it.
  Error VNBuildsLastPerDistro(vnapiv1::VNBuilds& out, int page, int perPage, const std::string& filters);

  // ---- Test runs ----

  // POST /builds/{build}/tests. Kind "application/image".
  Error GenericTest(const std::string& build, const vnapiv1::VNTestStart& request, vnapiv1::VNTest* out = nullptr);
  // GET /tests/{test}. Kind "test" (and for the three below).
  Error GenericTestGet(vnapiv1::VNTest& out, const std::string& test);
  Error GenericTestGetLogsFilesList(const std::string& test, vnapiv1::VNFileList& out);
  // GET /tests/{test}/logs?name=name: the reply body as text, not decoded.
  Result<std::string> GenericTestGetLogsFile(const std::string& test, const std::string& name);
  Error GenericTestCancel(const std::string& test, vnapiv1::VNTest* out = nullptr);

  // ---- Audits ----

  // GET /audits/{audit}. Kind "audit".
  Error VNAuditGet(const std::string& audit, vnapiv1::VNAuditFull& out);
  // GET /audits/list: the tools the factory offers. No kind.
  Error VNAuditToolsList(vnapiv1::AuditStruct& out);

  // ---- Distributions and package queries ----

  // The distributions, asked once (every page of /projects?type=external) and kept for the run
  // while the factory has any; the kept entries are appended to out.Distros (out's paging
  // fields untouched). No kind.
  Error VNDistrosGet(VNCliDistributions& out);
  // One page of /projects?type=external. No kind.
  Error VNDistrosGetByPage(VNCliDistributions& out, int page, int perPage);
  // GET /projects/{uuid} read through the distribution fields. Kind "project".
  Error VNDistroGet(VNCliDistribution& out, const UUID& project);
  // One page of /projects/{uuid}/repo_info: arch always, distro when set, filter {"name": exact}
  // when exact is set, else {"name__substr": part} when part is set. Kind "project".
  Error VNPackagesGetByPage(const std::string& arch, const std::string& distro, const std::string& exactName,
                            const std::string& namePart, const UUID& project, vnapiv1::VNRepoInfoRpm& out, int page,
                            int perPage);
  // The package named exactly, with its 16 details (infos), no paging. Kind "project".
  Error VNPackagesGetVeryVerbose(const std::string& arch, const std::string& distro, const std::string& exactName,
                                 vnapiv1::VNRepoInfoRpm& out, const UUID& project);
  // The packages holding a file whose name contains filePart (name, summary, files), no paging.
  Error VNPackagesWhatProvides(const std::string& arch, const std::string& distro, const std::string& filePart,
                               vnapiv1::VNRepoInfoRpm& out, const UUID& project);

 private:
  VNCliDistributions keptDistros_;
};

}  // namespace vn::bckapi
