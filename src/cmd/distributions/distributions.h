// The `distributions` group (the factory's projects of type external: list, get, and for
// administrators import and update) and the package queries on a repository, which serve both
// `distributions packages` and `projects packages`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_builds.h"

namespace vn::cmd {

// Attaches `distributions`; `add` and `update` are hidden unless isAdminOnAnyFactory().
void initDistributionsCmd(cli::Command& root);

// ---- Distributions ---------------------------------------------------------------------------

Error listDistributions(Ctx& x);
Error getDistribution(Ctx& x);
Error addDistribution(Ctx& x);
Error updateDistribution(Ctx& x);

// "distro-id" (the first argument), "sub-version" and "description" (their flags).
Result<std::map<std::string, std::string>> getAddUpdateCommonInfo(Ctx& x);

Error printDistros(const bckapi::VNCliDistributions& page, bool verbose, printer::TabWriter& w);
Error displayOneDistro(const bckapi::VNCliDistribution& d, bool verbose, printer::TabWriter& w);
Error _printOneDistro(const bckapi::VNCliDistribution& d, bool verbose, bool single, printer::TabWriter& w);

// ---- Package queries ---------------------------------------------------------------------------

// The architecture must be exactly one of those the factory offers.
Error checkArchitecture(const std::string& arch, const std::vector<std::string>& offered);

struct PkgsDisplayParams {
  std::string name;                   // package name, name part or file text
  vnapiv1::VNProjectFull primary;     // the distribution with --distribution, else the argument project
  vnapiv1::VNProjectFull argProject;  // the argument project (with --distribution only)
  bool hasDistribution = false;
  bool verbose = false;
  std::string arch;
  // The project whose repository is read, and the distribution slug the query carries.
  const vnapiv1::VNProjectFull& repoProject() const { return hasDistribution ? argProject : primary; }
  std::string distroSlug() const { return hasDistribution ? primary.Slug : std::string(); }
};
// `word` names the second argument in the messages: "package" or "filename".
Result<PkgsDisplayParams> getPkgsDisplayParams(Ctx& x, const std::string& word);

Error packagesList(Ctx& x);
Error packagesGet(Ctx& x);
Error packagesProvides(Ctx& x);

Error printPackages(const vnapiv1::VNRepoInfoRpm& page, bool verbose, printer::TabWriter& w);
Error printRPMDetails(bool row, bool verbose, printer::TabWriter& w, const vnapiv1::VNRPMMetadata& pkg);
Error printRPMArrayField(printer::TabWriter& w, const std::string& label, const std::vector<std::string>& items);
// The matched-file view of `provides`: the entries of files that contain `text`.
Error printProvidingPackage(const vnapiv1::VNRPMMetadata& pkg, const std::string& text, printer::TabWriter& w);

// Adds `list`, `get` and `provides` under `group`; `placeholder` is "distro-ID" or "prj-ID".
void initPackagesCmds(cli::Command& group, const std::string& placeholder, bool withDistribution);

}  // namespace vn::cmd
