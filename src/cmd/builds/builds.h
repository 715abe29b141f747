// What the builds of applications and images share: the choice of the build a command line
// names, the list, one build's view and its cancellation, the three displays of a build, the
// live monitor that follows started builds to their end, and the `autorebuilds` group.
//
// The handlers take the object kind ("application" or "image": a kind containing "app" is an
// application, any other an image) and the callback that identifies the object named by the
// command line, so that each group only adds thin handlers naming its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/builds.h"

namespace vn::cmd {

// The identification callback: the UUID of the object the command line names, or the nil UUID
// with the error (the same shape as applications' getAppUUIDCallBack).
using UUIDFromArgsFn = std::function<std::pair<UUID, Error>(cli::Command&, const std::vector<std::string>&)>;

inline constexpr char kKindApplication[] = "application";
inline constexpr char kKindImage[] = "image";
// Whether a kind names applications.
bool isAppKind(const std::string& kind);

// ---- Selection -----------------------------------------------------------------------------

// The build the first argument names: the number itself when it reads as a decimal integer and
// the force flag (forceFlag: "force-app" or "force-img") is not set, nothing sent; otherwise
// the object identified by `identify`, and its latest build (its latest successful one with
// successfulOnly). Stable interface: other families build on it.
Result<std::int64_t> getBuildIDFromArgs(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& forceFlag, const std::string& kind,
                                        const UUIDFromArgsFn& identify, bool successfulOnly);
// The object's newest build (of type "build-app" for an application), or with successfulOnly
// its newest one that is "done" or "already built", one list request per build looked at.
Result<std::int64_t> getLatestBuild(const std::string& kind, bool successfulOnly, const UUID& object);

// ---- Handlers --------------------------------------------------------------------------------

// The object's builds, through the pager (--verbose; --srpm for applications).
Error buildsList(Ctx& x, const std::string& kind, const UUIDFromArgsFn& identify);
// One build, chosen by getBuildIDFromArgs (--verbose).
Error buildsGetAndDisplay(Ctx& x, const std::string& forceFlag, const std::string& kind,
                          const UUIDFromArgsFn& identify);
// Asks the factory to cancel the build; does not wait for it to take effect.
Error buildCancel(Ctx& x, std::int64_t build);
// The build chosen by getBuildIDFromArgs, cancelled.
Error buildCancelFromArgs(Ctx& x, const std::string& forceFlag, const std::string& kind,
                          const UUIDFromArgsFn& identify);

// Pages of builds through the pager: `fetch` fills one page (number, size), displayBuilds
// shows it, `linesPerBuild` high in verbose blocks.
Error printBuildPages(Ctx& x, bool verbose, int linesPerBuild,
                      const std::function<Error(vnapiv1::VNBuilds&, int, int)>& fetch);

// The --build-type completion: the three build types, no file names.
cli::Completions getBuildTypesAsTab(cli::Command& c, const std::vector<std::string>& args,
                                    const std::string& toComplete);

// ---- Displays --------------------------------------------------------------------------------

// Lines one build takes as a verbose list block, for the pager.
inline constexpr int kImageBuildBlockLines = 8;
inline constexpr int kSrpmBuildBlockLines = 10;
inline constexpr int kAppBuildBlockLines = 11;

// The label of a build type in the verbose block ("unknown" for a type not known).
std::string buildTypeLabel(const std::string& buildType);

// A page of builds: rows under the "ID\t Status" header, or verbose blocks between lines of
// 41 dashes.
Error displayBuilds(const vnapiv1::List<vnapiv1::VNBuild>& page, bool verbose, printer::TabWriter& w);
// One build: its short block, or its verbose block with the subtasks and their files.
Error displayOneBuild(const vnapiv1::VNBuildFull& build, bool verbose, printer::TabWriter& w);
// A build as a table row (neither verbose nor single), short block (single) or verbose block.
Error printOneBuild(const vnapiv1::VNBuildFull& build, bool verbose, bool single, printer::TabWriter& w);
Error printOneBuild(const vnapiv1::VNBuild& build, bool verbose, bool single, printer::TabWriter& w);

// ---- Live monitor ------------------------------------------------------------------------------

// Follows the started builds until none is building: one status line each, redrawn from the
// build events of the queue and, as a fallback, from polls of the building ones (first after
// 5 units for "build-app", 15 for any other type, then every 1 or 3 units counted from the end
// of a pass; a unit is a minute). An error when a build failed or was cancelled, when an event
// cannot be decoded, when a poll fails, or when an error event is about objectID or the session.
// Stable interface: other families build on it.
Error monitorBuilds(const vnapiv1::VNBuilds& started, const std::string& buildType, const UUID& objectID);
// The same with another time unit (tests shorten it).
Error monitorBuildsEvery(std::chrono::milliseconds unit, const vnapiv1::VNBuilds& started, const std::string& buildType,
                         const UUID& objectID);

// The state of one run of the monitor.
struct LiveBuildRun {
  bool isApplication = false;
  size_t objectWidth = 0;                       // W1: widest object slug among the started builds, in bytes
  size_t distroWidth = 0;                       // W2: widest distribution slug
  std::map<std::string, std::string> statuses;  // build ID -> building, done, failed, canceled
  std::map<std::string, std::string> lines;     // build ID -> current display line
  std::vector<std::string> results;             // summary lines, as final states arrive
  // On a terminal, more updates already wait: the block is drawn once they are applied (it
  // shows every build whatever record came last, so nothing is lost).
  bool redrawLater = false;
  bool redrawPending = false;                     // an update was applied without being drawn
  std::chrono::steady_clock::time_point drawnAt;  // when the block was last drawn (never: the first update is)
};

// What one applied record gives: finished once no build is building, with the summary's error.
struct LiveBuildOutcome {
  bool finished = false;
  Error err;
};

// Fills the run's tables from the started builds (every one "building", its "|INITIAL|" line).
LiveBuildRun startLiveBuildRun(const vnapiv1::VNBuilds& started, bool isApplication);
// The display line of a build with its phase tag, in the run's widths.
std::string getLiveBuildLine(const vnapiv1::VNBuildFull& build, const std::string& tag, size_t objectWidth,
                             size_t distroWidth);
// The line with its status words coloured for a terminal.
std::string colorInLineStatus(const std::string& line);
// Applies a received or polled record: its line, the redraw, its final state and result lines,
// and the summary once nothing is building.
LiveBuildOutcome handleLiveBuildObject(const vnapiv1::VNBuildFull& build, LiveBuildRun& run);
// Draws the current lines: on a terminal the whole block in numeric order of build ID, its
// status words coloured; off one the line of `id` only.
void redrawLiveBuilds(LiveBuildRun& run, const std::string& id);
// Prints the de-duplicated summary, each line in the colour of its tag; with a failed or
// cancelled build the error `errText`.
Error printLiveBuildResults(const std::vector<std::string>& results, const std::string& errText);

// ---- Automatic rebuilds --------------------------------------------------------------------------

// Attaches `autorebuilds` (list, cancel) to the root.
void initAutorebuildsCmd(cli::Command& root);
Error listAutorebuilds(Ctx& x);
Error cancelAutorebuilds(Ctx& x);
// The IDs of the open automatic rebuilds; the completion of `autorebuilds cancel`.
cli::Completions getOpenAutorebuildsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                          const std::string& toComplete);

}  // namespace vn::cmd
