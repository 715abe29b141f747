// The package branches of an application: creation, update, list and deletion. None of them
// waits for an event: each ends with the factory's answer to its one request.
#include <algorithm>

#include "cmd/applications/applications.h"
#include "cmd/display_helpers.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

Result<std::string> branchArg(const std::vector<std::string>& args) {
  return getNThArg(2, args, "no branch ID argument in the command line",
                   "an branch ID is required for the wanted operation, please provide one");
}

}  // namespace

Error prepareBranchStruct(cli::Command& c, const std::vector<std::string>& args, VNBranch& branch, bool creation) {
  auto name = branchArg(args);
  if (!name) return name.error();
  branch.Destination = *name;

  auto distributions = c.flags().getStringSlice("distributions");
  if (!distributions) {
    logFlagError("distributions");
    return distributions.error();
  }
  const bool keep =
      !creation && std::find(distributions->begin(), distributions->end(), kKeepCurrentValue) != distributions->end();
  if (!keep) branch.Distributions = std::vector<std::string>(*distributions);

  auto isDefault = genericGetBoolFlagValue(c, creation, branch.Default, "default",
                                           "a problem occurred while getting the \"default\" flag");
  if (!isDefault) return isDefault.error();
  branch.Default = *isDefault;

  branch.Source.clear();
  if (creation) {
    auto source = c.flags().getString("source");
    if (!source) {
      logFlagError("source");
      return source.error();
    }
    branch.Source = *source;
  }
  branch.DeprecatedActive = false;
  return {};
}

Error appCreateBranch(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  VNBranch request;
  if (Error e = prepareBranchStruct(x.cmd, x.args, request, true)) return e;
  if (Error e = x.factory().ApplicationCreateOrUpdateBranch(app->ID.toString(), &request)) return e;
  return x.out.CustomColorPrintF("RESET", "Creation of a new branch '{}' for application '{}' done\n",
                                 displayText(request.Destination), displayText(app->Slug));
}

Error appUpdateBranch(Ctx& x) {
  // A --default that says neither yes nor no is refused before anything is asked of the factory.
  if (auto valid = genericGetBoolFlagValue(x.cmd, false, false, "default",
                                           "a problem occurred while getting the \"default\" flag");
      !valid)
    return valid.error();
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto name = branchArg(x.args);
  if (!name) return name.error();
  VNBranchList current;
  if (Error e = x.factory().ApplicationGetBranchesList(app->ID.toString(), current)) return e;

  // Flags left at the update sentinel keep what the branch has now; a branch the list does not
  // hold starts from nothing (not default, no distributions).
  VNBranch request;
  for (const auto& b : current.ListBranches) {
    if (b.Name != *name) continue;
    request.Destination = b.Name;
    request.Default = b.Default;
    if (!b.Distributions.empty()) request.Distributions = std::vector<std::string>(b.Distributions);
    break;
  }
  if (Error e = prepareBranchStruct(x.cmd, x.args, request, false)) return e;
  if (Error e = x.factory().ApplicationCreateOrUpdateBranch(app->ID.toString(), &request)) return e;
  return x.out.CustomColorPrintF("RESET", "Update of branch '{}' for application '{}' done\n",
                                 displayText(request.Destination), displayText(app->Slug));
}

Error appBranchesList(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNBranchList list;
  if (Error e = x.factory().ApplicationGetBranchesList(app->ID.toString(), list)) return e;
  return printRecord(x.out, list, *verbose, displayBranches);
}

Error appBranchesDelete(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto name = branchArg(x.args);
  if (!name) return name.error();
  // A question left without answer (the input ended) is an error: nothing is deleted on a guess.
  auto go = confirmBeforeDelete(x.cmd, "branch", *name);
  if (!go) return go.error();
  if (!*go) return {};
  VNBranchName request{*name};
  if (Error e = x.factory().ApplicationDeleteBranch(app->ID.toString(), &request)) return e;
  return x.out.CustomColorPrintF("RESET", "Deleted branch '{}' in application '{}'\n", displayText(*name),
                                 displayText(app->Slug));
}

}  // namespace vn::cmd
