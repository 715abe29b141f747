// Which build a command line names, the list of an object's builds, one build's view and the
// cancellation of a build.
#include "cmd/builds/builds.h"

#include <string_view>

#include "cmd/display_helpers.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/text.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

// A case-sensitive substring test: "application" gives true, "image" and an empty kind give false.
// The list handler and getLatestBuild both branch on it, so one kind always reaches the same
// family of factory requests in both.
bool isAppKind(const std::string& kind) { return kind.find("app") != std::string::npos; }

namespace {

// "Already built" counts as a success beside "done"; any other status makes getLatestBuild go on
// to an older build when only successful ones are wanted.
bool successful(const std::string& status) {
  return status == VNBuildTaskStatusDone || status == VNBuildTaskStatusAlreadyBuilt;
}

// The factory gives build IDs as text while the handlers pass integers around, so an ID that is
// not a decimal number becomes an error here instead of a wrong number.
Result<std::int64_t> buildNumber(const std::string& id) {
  auto n = utils::parseDecimalInt(id);
  if (!n) return failf("the build ID '{}' given by the factory is not a number", printer::cellText(id));
  return *n;
}

}  // namespace

// ---- Selection -----------------------------------------------------------------------------

Result<std::int64_t> getLatestBuild(const std::string& kind, bool successfulOnly, const UUID& object) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  const bool app = isAppKind(kind);
  // With a page size of 1 and descending order, page N holds the Nth newest build. For the
  // statuses failed, canceled, done, a search for a successful build sends three requests and
  // returns the third ID; without that filter it stops after the first. The loop has no page limit
  // of its own: an empty page ends it.
  for (int page = 1;; ++page) {
    VNBuilds reply;
    Error e = app ? (*api)->ApplicationsBuildsListGetByPage(reply, "build-app", page, 1, "desc", object)
                  : (*api)->ImagesBuildsListByPage(reply, page, 1, "desc", object);
    if (e) return fail(e);
    // An empty page means either that the object has no build or that each one was looked at and
    // none was successful, hence the two messages. It also guarantees that front() below has an
    // element.
    if (reply.Builds.empty()) {
      if (successfulOnly) return failf("no successful build found for the given object ID '{}'", object.toString());
      return failf("no build found for the given object ID '{}'", object.toString());
    }
    const VNBuild& b = reply.Builds.front();
    if (!successfulOnly || successful(b.Status)) return buildNumber(b.ID);
  }
}

Result<std::int64_t> getBuildIDFromArgs(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& forceFlag, const std::string& kind,
                                        const UUIDFromArgsFn& identify, bool successfulOnly) {
  auto force = c.flags().getBool(forceFlag);
  if (!force) {
    logFlagError(forceFlag);
    return fail(force.error());
  }
  auto arg = getNThArg(1, args, "no app/build/image ID argument in the command line",
                       "an app/build/image ID is required for the wanted operation, please provide one");
  if (!arg) return fail(arg.error());
  // Without the force flag, "123" is build 123 and identify is not called. With it, the same "123"
  // goes to identify, which lets an object whose name is all digits be reached.
  if (!*force) {
    if (auto n = utils::parseDecimalInt(*arg)) return *n;
  }
  auto [object, err] = identify(c, args);
  if (err) return fail(err);
  return getLatestBuild(kind, successfulOnly, object);
}

// ---- Handlers --------------------------------------------------------------------------------

Error buildsList(Ctx& x, const std::string& kind, const UUIDFromArgsFn& identify) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  const bool app = isAppKind(kind);
  std::string buildType;
  int lines = kImageBuildBlockLines;
  if (app) {
    auto srpm = x.flag("srpm");
    if (!srpm) return srpm.error();
    buildType = *srpm ? "build-srpm" : "build-app";
    lines = *srpm ? kSrpmBuildBlockLines : kAppBuildBlockLines;
  }
  // The flags are read first, so a flag error returns before identify is called.
  auto [object, err] = identify(x.cmd, x.args);
  if (err) return err;

  // The callback borrows buildType, object and app from this frame, so it must not be kept beyond
  // this call. The sort order is left empty here, unlike in getLatestBuild, which depends on
  // "desc".
  return printBuildPages(x, *verbose, lines, [&](VNBuilds& reply, int page, int perPage) {
    return app ? x.factory().ApplicationsBuildsListGetByPage(reply, buildType, page, perPage, "", object)
               : x.factory().ImagesBuildsListByPage(reply, page, perPage, "", object);
  });
}

Error printBuildPages(Ctx& x, bool verbose, int linesPerBuild, const std::function<Error(VNBuilds&, int, int)>& fetch) {
  printer::PrintPagesParam<ListPage<VNBuild>> param;
  param.Verbose = verbose;
  param.NbLinesPerObj = linesPerBuild;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNBuild>>> {
    // What the pages shown so far hold goes out before the next one is asked for.
    x.out.ForceFlush();
    VNBuilds reply;
    if (Error e = fetch(reply, page, perPage)) return fail(e);
    printer::Page<ListPage<VNBuild>> got;
    // The paging numbers are those of the reply, not the ones asked for, so the pager follows what
    // the factory really sent.
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(reply.Builds);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNBuild>& p, bool v, printer::TabWriter& w) {
    return displayBuilds(p.items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error buildsGetAndDisplay(Ctx& x, const std::string& forceFlag, const std::string& kind,
                          const UUIDFromArgsFn& identify) {
  // successfulOnly is false, so that a failed or still running build can be shown too.
  auto id = getBuildIDFromArgs(x.cmd, x.args, forceFlag, kind, identify, false);
  if (!id) return id.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNBuildFull build;
  if (Error e = x.factory().BuildGet(build, std::to_string(*id))) return e;
  return printRecord(x.out, build, *verbose, displayOneBuild);
}

Error buildCancel(Ctx& x, std::int64_t build) {
  x.out.CustomColorPrintLn("RESET", "-- Build(s) cancellation requested by user --");
  // The text ends with a tab and no newline, so that what stepResult prints follows on the same
  // line.
  x.out.CustomColorPrintF("RESET", "Cancelling build #{}...\t", build);
  return stepResult(x.out, x.factory().BuildCancel(std::to_string(build)));
}

Error buildCancelFromArgs(Ctx& x, const std::string& forceFlag, const std::string& kind,
                          const UUIDFromArgsFn& identify) {
  // The latest build is taken whatever its status: asking for a successful one would pass over the
  // running build that the user wants to stop.
  auto id = getBuildIDFromArgs(x.cmd, x.args, forceFlag, kind, identify, false);
  if (!id) return id.error();
  return buildCancel(x, *id);
}

cli::Completions getBuildTypesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return {{"emulated_build", "accel_build_cross", "standard_build_cross"}, cli::CompNoFileComp};
}

}  // namespace vn::cmd
