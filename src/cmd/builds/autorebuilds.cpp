// The `autorebuilds` group: the builds the factory started by itself, listed, and the open
// ones cancelled.
#include <algorithm>

#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

constexpr char kAllFilter[] = "started_by_other==true";
// Narrows the filter above to three statuses. The default listing, the completion and the
// cancellation share it, so an edit here also changes which builds can be cancelled.
constexpr char kOpenFilter[] = "started_by_other==true AND status<~>free,open,assigned";

// Gets the factory API itself instead of taking a Ctx, because the completion callback has none. A
// failed connection or listing comes back as an error, so callers can tell it from an empty list.
Result<std::vector<std::string>> openAutorebuilds() {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  VNBuilds all;
  if (Error e = (*api)->VNBuildsListAll(all, kOpenFilter)) return fail(e);
  std::vector<std::string> ids;
  ids.reserve(all.Builds.size());
  for (const auto& b : all.Builds) ids.push_back(b.ID);
  return ids;
}

// Puts the separator before every ID but the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ", ";
    s += printer::cellText(ids[i]);
  }
  return s;
}

}  // namespace

void initAutorebuildsCmd(cli::Command& root) {
  auto& group = add(root, {.use = "autorebuilds", .shortHelp = "Autorebuilds commands group"});
  auto& list = add(group, {.use = "list",
                           .aliases = {"ls"},
                           .shortHelp = "List the autorebuilds currently running in the velnora factory",
                           .longHelp = "List the autorebuilds currently running in the velnora factory.\nTo see all "
                                       "the autorebuilds, even the finished ones, use the '--all' flag.",
                           .run = listAutorebuilds});
  addVerbose(list);
  list.flags().Bool("all", "a", false, "[Optional] Allow to get all the autorebuilds, even the finished ones");
  add(group, {.use = "cancel [<build-ID>...]",
              .shortHelp = "Cancel one, several or all the autorebuilds currently running",
              .longHelp = "Cancel one, several or all the autorebuilds currently running.\nOne or several build ID can "
                          "be specified by the user. If nothing is specified, all the autorebuilds seen by vn-cli are "
                          "canceled.",
              .run = cancelAutorebuilds,
              .needs = need::completeArgs,
              .completeArgs = getOpenAutorebuildsAsTab});
}

Error listAutorebuilds(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto all = x.flag("all");
  if (!all) return all.error();
  const std::string filter = *all ? kAllFilter : kOpenFilter;

  return printBuildPages(x, *verbose, kAppBuildBlockLines, [&](VNBuilds& reply, int page, int perPage) {
    return x.factory().VNBuildsListByPage(reply, page, perPage, filter);
  });
}

cli::Completions getOpenAutorebuildsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  auto ids = openAutorebuilds();
  // A failure offers no candidates and leaves its cause in the debug log; having no open
  // autorebuild is still a success, with an empty list.
  if (!ids) {
    state().cliLogger.debugf("no open autorebuild to offer: {}", ids.error().message());
    return {{}, cli::CompError};
  }
  return {std::move(*ids), cli::CompNoFileComp};
}

Error cancelAutorebuilds(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Build(s) cancellation requested by user --");
  // Fetched even when IDs are given, since each one is checked against this list. If it fails,
  // nothing is cancelled.
  auto open = openAutorebuilds();
  if (!open) {
    x.st().cliLogger.debugf("the open autorebuilds could not be listed: {}", open.error().message());
    return Error("an error occurred when requesting all the open autorebuilds");
  }
  std::vector<std::string> selected;
  // Without arguments the selection is the list just fetched, so a build that opens after that
  // request is not included.
  if (x.args.empty()) {
    selected = *open;
  } else {
    for (const auto& a : x.args) {
      // Only exact matches are kept: with b1 and b2 open, the arguments b2 and b9 select b2 and
      // warn about b9, without stopping the command.
      if (std::find(open->begin(), open->end(), a) != open->end())
        selected.push_back(a);
      else
        x.st().cliLogger.warnf("the build '{}' is ignored: not in the list of open autorebuilds", a);
    }
  }
  // Reached when nothing is open or every given ID was ignored. It counts as success and returns
  // before an empty list could be sent to BuildsCancel.
  if (selected.empty()) {
    x.st().cliLogger.info("no autorebuild to delete");
    return {};
  }
  // All selected builds go in one request, so a single result is reported for the whole list.
  x.out.CustomColorPrintF("RESET", "Cancelling builds [{}]...\t", joined(selected));
  return stepResult(x.out, x.factory().BuildsCancel(selected));
}

}  // namespace vn::cmd
