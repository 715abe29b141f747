// The factory's audit tools: the catalogue flattened, the request for one tool and the stored
// default settings of an application.
#include <nlohmann/json.hpp>

#include "cmd/audits/audits.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

// An item fans out into one row per tool: with two language groups of three tools each, it gives
// six rows that share the item's AuditType and AuditCategory.
std::vector<flatCodeAuditTool> convertToFlatAuditStruct(const List<AuditBaseStruct>& catalogue) {
  std::vector<flatCodeAuditTool> rows;
  for (const auto& item : catalogue) {
    // A fresh entry per item, so that a partly read one cannot inherit tools or a category from
    // the item before it.
    bckapi::VNAuditEntry entry;
    // A mismatch keeps what could be read: the tools the factory describes well still count.
    (void)fromJson(item.Entry.get(), entry);
    for (const auto& group : entry.Tools) {
      for (const auto& tool : group.Tools) {
        rows.push_back({item.Type, entry.Category, group.Language, tool.Name, tool.Summary, tool.Version});
      }
    }
  }
  return rows;
}

Result<List<AuditBaseStruct>> prepareToolsRequest(const AuditStruct& catalogue, const std::string& tool,
                                                  const std::vector<std::string>& options,
                                                  const std::vector<std::string>& excludes) {
  // When two groups hold a tool of the same name, the row that comes first in the catalogue
  // decides the audit type. The comparison is exact, case included.
  for (const auto& row : convertToFlatAuditStruct(catalogue.Audit)) {
    if (row.Name != tool) continue;
    ojson entry = ojson::object();
    // Each list is created as an empty array before its loop, so that the key is present as []
    // even when there is nothing to push.
    entry["excludes"] = ojson::array();
    for (const auto& e : excludes) entry["excludes"].push_back(e);
    entry["options"] = ojson::array();
    for (const auto& o : options) entry["options"].push_back(o);
    entry["tools"] = ojson::array({tool});
    List<AuditBaseStruct> request;
    request.push_back(AuditBaseStruct{row.AuditType, JsonValue(std::move(entry))});
    return request;
  }
  return failf("the following audit tool is not available in the velnora factory: \"{}\"", tool);
}

Result<List<AuditBaseStruct>> checkAndPrepareToolsRequest(const std::string& tool,
                                                          const std::vector<std::string>& options,
                                                          const std::vector<std::string>& excludes) {
  // This return comes before the factory is contacted, so options and excludes given without a
  // tool are dropped with no error.
  if (tool.empty()) return List<AuditBaseStruct>{};
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  AuditStruct catalogue;
  if (Error e = (*api)->VNAuditToolsList(catalogue)) return fail(e);
  return prepareToolsRequest(catalogue, tool, options, excludes);
}

Result<StoredAuditSettings> convertAppAuditsToolsToStrSlices(const std::string& stored) {
  StoredAuditSettings out;
  if (stored.empty()) return out;
  AuditStruct settings;
  if (Error e = fromJsonText(stored, settings)) return fail(e);
  // Tools are gathered across the items so that an item without any is passed over: items holding
  // [] and then ["a", "b"] give "a".
  std::vector<std::string> tools;
  for (const auto& item : settings.Audit) {
    AuditCodeParams params;
    // Unlike in convertToFlatAuditStruct, a mismatch stops the reading, and fail() leaves behind
    // whatever out had gathered, so the caller never gets half of the settings.
    if (Error e = fromJson(item.Entry.get(), params)) return fail(e);
    tools.insert(tools.end(), params.Tools.begin(), params.Tools.end());
    out.options.insert(out.options.end(), params.Options.begin(), params.Options.end());
    out.excludes.insert(out.excludes.end(), params.Excludes.begin(), params.Excludes.end());
  }
  if (!tools.empty()) out.tool = tools.front();
  return out;
}

cli::Completions getAuditToolsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions none{{}, cli::CompNoFileComp};
  auto api = factoryAPI();
  if (!api) return none;
  AuditStruct catalogue;
  // A returned Error tests true on failure. Both early returns hand back the still empty list,
  // whose directive keeps the shell from offering file names instead.
  if ((*api)->VNAuditToolsList(catalogue)) return none;
  for (const auto& row : convertToFlatAuditStruct(catalogue.Audit)) none.values.push_back(row.Name);
  return none;
}

}  // namespace vn::cmd
