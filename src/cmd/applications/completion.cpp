// Shell completion of the applications group. The providers that ask the factory answer with no
// candidate on any error, and never let the shell fall back to file names unless they say so.
#include "cmd/admin/admin.h"
#include "cmd/applications/applications.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

cli::Completions noFiles(std::vector<std::string> values = {}) { return {std::move(values), cli::CompNoFileComp}; }

// The slugs of every application of these types whose slug starts with `prefix`; empty when
// the factory cannot be asked.
Result<std::vector<std::string>> appSlugs(const std::vector<std::string>& types, const std::string& prefix) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  VNApplications found;
  if (Error e = (*api)->ApplicationsListGetOfTypes(found, "", types, "slug~=" + prefix + "*")) return fail(e);
  std::vector<std::string> slugs;
  slugs.reserve(found.Apps.size());
  for (auto& a : found.Apps) slugs.push_back(std::move(a.Slug));
  return slugs;
}

// Standard and released applications, and external ones for an administrator of the current
// factory (a saved record that cannot be read counts as a non-administrator).
std::vector<std::string> visibleTypes() {
  std::vector<std::string> types{VNProjectTypeStandard, VNProjectTypeReleased};
  auto admin = isUserAdminOnCurrentStack();
  if (admin && *admin) types.emplace_back(VNProjectTypeExternal);
  return types;
}

cli::Completions slugCompletion(const std::vector<std::string>& types, const std::vector<std::string>& args,
                                const std::string& prefix) {
  auto slugs = appSlugs(types, prefix);
  if (!slugs) {
    state().cliLogger.debugf("no application slug to offer: {}", slugs.error().message());
    return noFiles();
  }
  return noFiles(cleanCompletionTab(*slugs, args));
}

}  // namespace

cli::Completions getListAppsAsTab(cli::Command&, const std::vector<std::string>& args, const std::string& toComplete) {
  return slugCompletion(visibleTypes(), args, toComplete);
}

cli::Completions getFullListAppsAsTab(cli::Command&, const std::vector<std::string>& args,
                                      const std::string& toComplete) {
  return slugCompletion({VNProjectTypeStandard, VNProjectTypeReleased, VNProjectTypeExternal}, args, toComplete);
}

cli::Completions getListAppsAndFilesAsTab(cli::Command&, const std::vector<std::string>& args,
                                          const std::string& toComplete) {
  // Once an argument is typed, every slug is needed to tell whether it names an application.
  auto slugs = appSlugs(visibleTypes(), args.empty() ? toComplete : "");
  if (!slugs) return noFiles();
  return chooseBetweenAppSlugsAndFiles(*slugs, cli::CompNoFileComp, args);
}

cli::Completions chooseBetweenAppSlugsAndFiles(const std::vector<std::string>& candidates, int directive,
                                               const std::vector<std::string>& args) {
  if (args.empty()) return {candidates, directive};
  for (const auto& a : args)
    for (const auto& c : candidates)
      if (a == c) return {{}, cli::CompDefault};
  return {cleanCompletionTab(candidates, args), directive};
}

cli::Completions getListAppsSamplesAsTab(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  auto api = factoryAPI();
  if (!api) return noFiles();
  List<VNSampleApplication> samples;
  if (Error e = (*api)->ApplicationsSamplesListGet(samples)) {
    state().cliLogger.debugf("no sample application to offer: {}", e.message());
    return noFiles();
  }
  std::vector<std::string> names;
  for (auto& s : samples) names.push_back(std::move(s.PackageName));
  return noFiles(cleanCompletionTab(names, args));
}

cli::Completions getSpecTypeList(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return noFiles({VNAppSpecTypeExternalURL, VNAppSpecTypeInternal, VNAppSpecTypeRelativePath});
}

cli::Completions getSrpmRebuildOptionsNamesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return noFiles({"pkg_changes=true", "meta_changes=true", "dist_branch=true", "no_srpm_bld=true", "pkg_changes=false",
                  "meta_changes=false", "dist_branch=false", "no_srpm_bld=false"});
}

cli::Completions getGlobalSrpmRebuildOptionsValuesAsTab(cli::Command&, const std::vector<std::string>&,
                                                        const std::string&) {
  return noFiles({"true", "false"});
}

cli::Completions getAppBranchesAsTab(cli::Command& c, const std::vector<std::string>& args, const std::string&) {
  auto app = genericGetAppFromArgs(c, args, false);
  if (!app) return noFiles();
  auto api = factoryAPI();
  if (!api) return noFiles();
  VNBranchList list;
  if (Error e = (*api)->ApplicationGetBranchesList(app->ID.toString(), list)) return noFiles();
  std::vector<std::string> names;
  for (auto& b : list.ListBranches) names.push_back(std::move(b.Name));
  return noFiles(std::move(names));
}

}  // namespace vn::cmd
