// Code audits of application builds: the factory's catalogue of audit tools (flattened, offered
// as completions, checked before a request), the request and the stored default settings of an
// application, and the `applications audit` and `applications audits` commands.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/applications/applications.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_builds.h"

namespace vn::cmd {

// ---- Catalogue ---------------------------------------------------------------------------------

// One tool of the catalogue with the group it belongs to.
struct flatCodeAuditTool {
  std::string AuditType;
  std::string AuditCategory;
  std::string Language;
  std::string Name;
  std::string Summary;
  std::string Version;
};

// One row per tool description, in catalogue order (items, languages, tools). An item whose
// entry is not a catalogue entry gives what could be read of it, possibly nothing.
std::vector<flatCodeAuditTool> convertToFlatAuditStruct(const vnapiv1::List<vnapiv1::AuditBaseStruct>& catalogue);
// The one-item request for tool: its audit type from the catalogue (first row of that exact
// name), and the entry {"excludes": [...], "options": [...], "tools": [tool]}, lists never null.
// An empty tool gives no item and sends nothing; a tool the catalogue lacks is an error.
Result<vnapiv1::List<vnapiv1::AuditBaseStruct>> checkAndPrepareToolsRequest(const std::string& tool,
                                                                            const std::vector<std::string>& options,
                                                                            const std::vector<std::string>& excludes);
// The same with the catalogue given, for the callers that have it already.
Result<vnapiv1::List<vnapiv1::AuditBaseStruct>> prepareToolsRequest(const vnapiv1::AuditStruct& catalogue,
                                                                    const std::string& tool,
                                                                    const std::vector<std::string>& options,
                                                                    const std::vector<std::string>& excludes);

// An application's stored default audit settings (its audits_conf text): the first tool of all
// items, and every item's options and excludes in item order. An empty text gives nothing; a
// text or an item that cannot be read is an error, with empty results.
struct StoredAuditSettings {
  std::string tool;
  std::vector<std::string> options;
  std::vector<std::string> excludes;
};
Result<StoredAuditSettings> convertAppAuditsToolsToStrSlices(const std::string& stored);

// Completion of a tool name: the names of the catalogue (none when it cannot be fetched).
cli::Completions getAuditToolsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                    const std::string& toComplete);

// ---- Audits ------------------------------------------------------------------------------------

// Lines one audit takes as a labelled block in the list, for the pager's page size.
inline constexpr int kAuditBlockLines = 13;

// The newest audit of the application; none is an error.
Result<std::int64_t> getLatestAudit(const std::string& application);
// The audit the first argument names: an integer (unless the force flag is set) is the audit ID,
// anything else names an application whose newest audit is taken.
Result<std::int64_t> getAuditIDFromArgs(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& forceFlag, const UUIDFromArgsFn& resolver);

// `applications audit`: starts an audit of the build of the command line and, unless
// nonblocking, waits for its end.
Error auditApplication(Ctx& x);
Error auditsListTools(Ctx& x);
Error auditsList(Ctx& x);
Error auditsGetAndDisplay(Ctx& x);
Error auditGetLogs(Ctx& x);

// Displays: the catalogue (rows under a header that is always written, or blocks), a page of
// audits, one audit (with its detailed results when the record has them).
Error printAuditTools(const vnapiv1::AuditStruct& catalogue, bool verbose, printer::TabWriter& w);
Error displayAudits(const vnapiv1::List<vnapiv1::VNAudit>& page, bool verbose, printer::TabWriter& w);
Error displayOneAudit(const vnapiv1::VNAuditFull& audit, bool verbose, printer::TabWriter& w);
Error _printOneAudit(const vnapiv1::VNAudit& audit, bool verbose, bool single, printer::TabWriter& w);
Error _printOneAudit(const vnapiv1::VNAuditFull& audit, bool verbose, bool single, printer::TabWriter& w);
Error _printCodeAuditResults(const bckapi::VNAuditCodeReport& report, printer::TabWriter& w);

}  // namespace vn::cmd
