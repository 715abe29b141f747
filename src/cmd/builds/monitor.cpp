// The live build monitor: one status line per started build, kept up to date from the build
// events of the factory queue and, as a fallback that starts late, from polls of the builds
// still building; a summary once none is.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <re2/re2.h>

#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/state.h"
#include "core/json.h"
#include "printer/printer.h"
#include "utils/text.h"
#include "vnapiv1/events.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The monitor's own state for a build without a final status yet. Entries of run.statuses are
// compared with it, not with the status text sent by the factory.
constexpr char kBuilding[] = "building";
// The tags also serve as markers: printLiveBuildResults finds a line's colour by searching for the
// last three. The two live tags are 9 characters wide and the three final ones 10, so the columns
// line up within the live block and within the summary.
constexpr char kTagInitial[] = "|INITIAL|";
constexpr char kTagUpdate[] = "|UPDATE |";
constexpr char kTagSuccess[] = "|SUCCESS |";
constexpr char kTagFailed[] = "|FAILED  |";
constexpr char kTagCanceled[] = "|CANCELED|";

constexpr int kFirstPollApp = 5, kFirstPollImage = 15;
constexpr int kNextPollApp = 1, kNextPollImage = 3;
constexpr auto kRedrawAtLeastEvery = std::chrono::milliseconds(100);

// Left-aligned in at least `width` characters (counted as code points), never cut.
std::string pad(const std::string& s, size_t width) {
  // pad("42", 4) gives "42" and two blanks; "12345" comes back whole and pushes the rest of its
  // line to the right.
  size_t n = utils::CountVisibleCharacters(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

// Returns a reference into the build, valid only as long as that build lives. The static empty
// string gives an unknown parent type something lasting to refer to.
const std::string& objectSlug(const VNBuild& b) {
  static const std::string none;
  if (b.ParentType == VNBuildParentTypeImage) return b.Parent.ImageSlug;
  if (b.ParentType == VNBuildParentTypeProject) return b.Parent.ProjectSlug;
  if (b.ParentType == VNBuildParentTypeApplication) return b.Parent.ApplicationSlug;
  return none;
}

// Any key of the line table (a terminal redraw shows them all).
std::string build0(const LiveBuildRun& run) { return run.lines.empty() ? std::string() : run.lines.begin()->first; }

// A borrowed pointer, null when no printer is set; each caller tests it.
printer::VNPrinter* out() { return std::atomic_load(&state().cliPrinter).get(); }

std::string eventText(const EventMsg& m) { return vnapiv1::toJson(m).dump(); }

}  // namespace

// Two passes are needed: the widths must cover all the started builds before the first line is
// laid out. An ID that appears twice ends up as one entry in both tables.
LiveBuildRun startLiveBuildRun(const VNBuilds& started, bool isApplication) {
  LiveBuildRun run;
  run.isApplication = isApplication;
  for (const auto& b : started.Builds) {
    run.statuses[b.ID] = kBuilding;
    const std::string& slug = isApplication ? b.Parent.ApplicationSlug : b.Parent.ImageSlug;
    run.objectWidth = std::max(run.objectWidth, printer::cellText(slug).size());
    run.distroWidth = std::max(run.distroWidth, printer::cellText(b.DistributionSlug).size());
  }
  for (const auto& b : started.Builds) {
    VNBuildFull full;
    // Copies only the list-entry part; the task stays empty, so the initial lines have no subtask
    // section.
    static_cast<VNBuild&>(full) = b;
    run.lines[b.ID] = getLiveBuildLine(full, kTagInitial, run.objectWidth, run.distroWidth);
  }
  return run;
}

// Build 42 of "web" on "el9", with widths 5 and 3, gives "42  |UPDATE |web  |el9|building". A
// subtask then adds "|Subtasks: compile [done    ]". Texts go through cellText before padding, so
// the widths apply to what is really printed.
std::string getLiveBuildLine(const VNBuildFull& b, const std::string& tag, size_t objectWidth, size_t distroWidth) {
  using printer::cellText;
  std::string line = pad(cellText(b.ID), 4) + tag + pad(cellText(objectSlug(b)), objectWidth) + "|" +
                     pad(cellText(b.DistributionSlug), distroWidth) + "|" + pad(cellText(b.Status), 8);
  if (!b.Task.Subtasks.empty()) {
    line += "|Subtasks: ";
    for (size_t i = 0; i < b.Task.Subtasks.size(); ++i) {
      const auto& s = b.Task.Subtasks[i];
      if (i) line += ", ";
      line += cellText(s.Label) + " [" + pad(cellText(s.State), 8) + "]";
    }
  }
  return line;
}

// Only a word right after "|" or "[" is coloured, so "failed" in the middle of a slug stays plain.
// The match is case-sensitive, which leaves the upper-case tags alone.
std::string colorInLineStatus(const std::string& line) {
  static const struct {
    std::string_view word;
    const char* color;
  } kWords[] = {{"closed", "GREEN"}, {"done", "GREEN"}, {"canceled", "YELLOW"}, {"failed", "RED"}};
  const auto& codes = printer::ColorCodes();
  // The lookups are dereferenced without a test: a colour named in kWords must exist in the
  // printer's table.
  const std::string& reset = codes.find("RESET")->second;
  std::string s;
  for (size_t i = 0; i < line.size();) {
    s += line[i];
    if (line[i] == '|' || line[i] == '[') {
      for (const auto& w : kWords) {
        // For a "|" at the very end, i + 1 equals the size, which compare accepts: it sees an
        // empty rest and does not match.
        if (line.compare(i + 1, w.word.size(), w.word) == 0) {
          s += codes.find(w.color)->second;
          s += w.word;
          s += reset;
          // Moves to the word's last character, and the increment below then steps past it: with
          // "|" at 10 and "done" at 11 to 14, i becomes 14, then 15.
          i += w.word.size();
          break;
        }
      }
    }
    ++i;
  }
  return s;
}

Error printLiveBuildResults(const std::vector<std::string>& results, const std::string& errText) {
  // An event and a poll can both report the same final state, so equal lines are merged. The set
  // also sorts them as text, which puts build "10" before build "9".
  const std::set<std::string> unique(results.begin(), results.end());
  std::vector<std::string> lines, colors;
  bool failure = false;
  for (const auto& l : unique) {
    const char* color = "RESET";
    if (l.find(kTagSuccess) != std::string::npos) {
      color = "GREEN";
    } else if (l.find(kTagCanceled) != std::string::npos) {
      color = "YELLOW";
    } else if (l.find(kTagFailed) != std::string::npos) {
      color = "RED";
    }
    // Failure is derived from the colour, so one canceled or failed line is enough to return the
    // error; a line without a known tag is not.
    failure = failure || std::string_view(color) == "YELLOW" || std::string_view(color) == "RED";
    lines.push_back(l);
    colors.push_back(color);
  }
  auto* p = out();
  if (p) p->InteractivelyUpdateLines(lines, colors);
  if (!failure) return {};
  // Pushes the summary out before the error goes back to the caller.
  if (p) p->ForceFlush();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Error(errText);
}

void redrawLiveBuilds(LiveBuildRun& run, const std::string& id) {
  // The marks are updated even when there is no printer, so the monitor does not keep a redraw
  // pending for ever.
  run.redrawPending = false;
  run.drawnAt = std::chrono::steady_clock::now();
  auto* p = out();
  if (!p) return;
  std::vector<std::string> shown;
  if (p->IsTerminal) {
    auto sorted = utils::GetValuesSortedByIntKeyFromMap(run.lines);
    // A build ID that is not a number cannot be placed: the block keeps the table's order.
    if (sorted) {
      shown = std::move(*sorted);
    } else {
      for (const auto& [key, line] : run.lines) shown.push_back(line);
    }
    // Only the copies are coloured. The table keeps plain lines, because a build's line is drawn
    // again with each later update of the block and would otherwise be coloured twice.
    for (auto& l : shown) l = colorInLineStatus(l);
  } else {
    // The ID must already be in the table; operator[] would add and print an empty line for an
    // unknown one.
    shown.push_back(run.lines[id]);
  }
  p->InteractivelyUpdateLines(shown, {});
}

// Stores the new line first, then draws or postpones, then records a final state. A status that is
// neither a success, failed nor canceled changes only the line, so the build keeps the state it
// had.
LiveBuildOutcome handleLiveBuildObject(const VNBuildFull& b, LiveBuildRun& run) {
  run.lines[b.ID] = getLiveBuildLine(b, kTagUpdate, run.objectWidth, run.distroWidth);
  auto* p = out();
  // Only a terminal can postpone a draw, as its block shows the latest line of each build. Off a
  // terminal a skipped update would never be printed.
  if (p && p->IsTerminal && run.redrawLater)
    run.redrawPending = true;
  else
    redrawLiveBuilds(run, b.ID);

  auto line = [&](const char* tag) { return getLiveBuildLine(b, tag, run.objectWidth, run.distroWidth); };
  const std::string id = printer::cellText(b.ID);
  if (b.Status == VNBuildTaskStatusDone || b.Status == VNBuildTaskStatusAlreadyBuilt) {
    // "Already built" is stored as done, so the table holds a single success state.
    run.statuses[b.ID] = VNBuildTaskStatusDone;
    run.results.push_back(line(kTagSuccess));
  } else if (b.Status == VNBuildTaskStatusFailed) {
    run.statuses[b.ID] = VNBuildTaskStatusFailed;
    run.results.push_back(line(kTagFailed));
    if (!b.Task.Error.FaultString.empty()) {
      // The details repeat the padded ID and the tag, so that the sorted summary keeps them beside
      // their build and colours them red.
      run.results.push_back(fmt::format("{}{} {}{}", pad(id, 4), kTagFailed, "Error code:\t", b.Task.Error.FaultCode));
      run.results.push_back(fmt::format("{}{} {}'{}'", pad(id, 4), kTagFailed, "Error message:\t",
                                        printer::cellText(b.Task.Error.FaultString)));
    }
  } else if (b.Status == VNBuildTaskStatusCanceled) {
    run.statuses[b.ID] = VNBuildTaskStatusCanceled;
    run.results.push_back(line(kTagCanceled));
    if (!b.Comment.empty()) {
      run.results.push_back(
          fmt::format("{}{} Cancellation comment: '{}'", pad(id, 4), kTagCanceled, printer::cellText(b.Comment)));
      static const RE2 failedBuild("build id ([0-9]+) status is failed");
      std::string number;
      // A comment holding "build id 1234 status is failed" anywhere yields 1234, and the hint then
      // points to the build that caused the cancellation. Other comments add no hint.
      if (RE2::PartialMatch(b.Comment, failedBuild, &number)) {
        run.results.push_back(fmt::format("{}{} Please run 'vn-cli {} builds get {}' for more info about cancellation",
                                          pad(id, 4), kTagCanceled, run.isApplication ? "applications" : "images",
                                          number));
      }
    }
  }

  // One build still building is enough to go on, so the summary is printed by the record that
  // settles the last one.
  for (const auto& [id2, status] : run.statuses)
    if (status == kBuilding) return {};
  return {true, printLiveBuildResults(
                    run.results, run.isApplication ? "the application's build encounters an error (failed or canceled)"
                                                   : "the image's build has failed or has been canceled")};
}

Error monitorBuilds(const VNBuilds& started, const std::string& buildType, const UUID& objectID) {
  return monitorBuildsEvery(std::chrono::minutes(1), started, buildType, objectID);
}

Error monitorBuildsEvery(std::chrono::milliseconds unit, const VNBuilds& started, const std::string& buildType,
                         const UUID& objectID) {
  State& st = state();
  auto* p = out();
  if (!p) return Error("the printer is not ready");
  if (Error e = printRecord(*p, started, false, displayNothing)) return e;
  // In non-blocking mode the builds have been started and the command ends here, without following
  // them.
  if (st.settings.getBool("nonblocking")) {
    p->CustomColorPrint("GREEN", "[OK]\n");
    return {};
  }
  // Nothing started, nothing to wait for.
  if (started.Builds.empty()) return {};

  const bool isApplication = buildType == "build-app";
  LiveBuildRun run = startLiveBuildRun(started, isApplication);
  // What the command printed before goes out first; this run's block erases nothing of it.
  p->ForceFlush();
  p->StartLinesBlock();

  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the delay right when the system time is changed. With a unit of 100 ms,
  // the first poll comes after 500 ms for an application and after 1.5 s otherwise.
  auto deadline = Clock::now() + unit * (isApplication ? kFirstPollApp : kFirstPollImage);
  bool firstPoll = true;
  for (;;) {
    // The timer is looked at before the queue, so that a steady flow of events cannot put the
    // polls off for ever.
    auto now = Clock::now();
    if (now < deadline) {
      auto msg = st.eventChannel.receiveFor(deadline - now);
      if (msg) {
        // The level is tested first because turning the event into JSON is wasted work when
        // tracing is off.
        if (st.cliLogger.enabled(log::Level::Trace))
          st.cliLogger.tracef("{}: receive event={}", isApplication ? "buildApplication" : "buildImage",
                              eventText(*msg));
        const std::string& type = msg->Type;
        if (type == EvtApplicationBuildInfo || type == EvtApplicationBuildSubtaskInfo || type == EvtImageBuildInfo ||
            type == EvtImageBuildSubtaskInfo) {
          auto [build, err] = msg->DecodeBuild();
          if (err) return err;
          // The queue can carry events about other builds; handling one would add a foreign line
          // to the block.
          if (run.statuses.contains(build.ID)) {
            // Never more than a tenth of a second behind, however fast the updates come.
            run.redrawLater = st.eventChannel.size() > 0 && Clock::now() - run.drawnAt < kRedrawAtLeastEvery;
            LiveBuildOutcome o = handleLiveBuildObject(build, run);
            if (o.finished) return o.err;
          }
        } else if (type == EvtError || type == EvtSessionExpired) {
          // An empty error from handleErrorEvent means that the event does not end this run, and
          // the wait continues.
          if (Error e = handleErrorEvent("", false, objectID, *msg)) return e;
        }
        // A postponed draw is made up for once the queue is empty, even if the last event was of
        // another type. Otherwise the block would stay out of date until the next update.
        if (run.redrawPending && st.eventChannel.size() == 0) redrawLiveBuilds(run, build0(run));
        continue;
      }
      // The wait can end without a message before the deadline; it then starts again for the time
      // left instead of polling early.
      if (Clock::now() < deadline) continue;
    }

    if (firstPoll) st.cliLogger.debug("[monitorBuilds] Start polling for build results");
    firstPoll = false;
    st.cliLogger.debug("[monitorBuilds] Polling backend for results");
    // The IDs are collected before polling because handling a reply changes the states in this
    // same table.
    std::vector<std::string> building;
    for (const auto& [id, status] : run.statuses)
      if (status == kBuilding) building.push_back(id);
    // Loaded anew for each pass, so a connection closed in the meantime ends the run with an
    // error.
    auto api = st.factoryAPI.load();
    if (!api) return Error("the factory connection is closed");
    for (const auto& id : building) {
      VNBuildFull build;
      if (Error e = api->BuildGet(build, id)) return e;
      // A reply about another build would be drawn as a line of its own: left out.
      if (build.ID != id) continue;
      // Clears what an earlier event may have left set, so that a polled record is drawn at once.
      run.redrawLater = false;
      LiveBuildOutcome o = handleLiveBuildObject(build, run);
      if (o.finished) return o.err;
    }
    // Counted from the end of the pass: if the polls took 20 seconds, the next application pass
    // starts 80 seconds after this one began. Events that arrived meanwhile are read during that
    // wait.
    deadline = Clock::now() + unit * (isApplication ? kNextPollApp : kNextPollImage);
  }
}

}  // namespace vn::cmd
