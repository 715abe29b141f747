// Starting an on-board test run and following it live, and the default test settings.
#include "cmd/testruns/testruns.h"

#include <fmt/format.h>

#include "cmd/applications/applications.h"
#include "cmd/boards/boards.h"
#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/images/images.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/text.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// A display callback's coloured line: the printer's own colours, through its writer.
Error colourLine(const std::string& colour, const std::string& line) {
  // The printer is fetched at each call and not kept, so a failure to get it comes back as the
  // error of the line being printed.
  auto p = cliPrinter();
  if (!p) return p.error();
  return (*p)->CustomColorPrintLn(colour, line);
}

// The board model of --board-model: none named gives the nil UUID without a request.
Result<UUID> boardModelOfFlag(cli::Command& c) {
  auto name = c.flags().getString("board-model");
  if (!name) {
    logFlagError("board-model");
    return fail(name.error());
  }
  if (name->empty()) return UUID();
  auto model = getModelBoardFromIdentifier(*name);
  if (!model) return fail(model.error());
  return model->ID;
}

// An empty identifier means no image was asked for and gives the nil UUID; anything else must
// resolve, or the caller stops with the lookup's error.
Result<UUID> imageOf(const std::string& identifier) {
  if (identifier.empty()) return UUID();
  auto img = getImgFromIdentifier(identifier, false);
  if (!img) return fail(img.error());
  return img->ID;
}

}  // namespace

// Any word but "applications" selects the image kind, including the empty one that testGeneric
// passes for a command with no parent.
TestKind testKindOf(const std::string& groupWord) {
  if (groupWord == "applications") return {kKindApplication, "Application", "force-app", true};
  return {kKindImage, "Image", "force-img", false};
}

// The wait in testGeneric relies on three outcomes: nullopt keeps it waiting, an end with an empty
// error finishes it in success, and an end with a text finishes it with that text as the error. A
// status not listed here is taken for a run still going. The one placeholder of each banner takes
// the kind's title.
std::optional<TestRunEnd> testRunEndOf(const std::string& status) {
  if (status == VNTestStatusSuccess) return TestRunEnd{"------- {} test succeeded ------\n", "GREEN", ""};
  if (status == VNTestStatusFailed)
    return TestRunEnd{"-------- {} test failed --------\n", "RED", "the application's tests have failed"};
  if (status == VNTestStatusTimedOut)
    return TestRunEnd{"------ {} test timed-out -------\n", "RED",
                      "the application's tests have reached the time-out limit"};
  if (status == VNTestStatusAborted)
    return TestRunEnd{"------- {} test aborted --------\n", "RED", "the application's tests have been aborted"};
  return std::nullopt;
}

// The same four types are named again in the wait of testGeneric; a type added to one list belongs
// in the other too.
Error initEventTests(Ctx&) {
  return CLIRegisterToMultipleEvents({EvtTestAdd, EvtTestStateChange, EvtTestProgress, EvtTestConsole});
}

Result<std::string> createDefaultTestsSettings(cli::Command& c, const std::vector<std::string>&) {
  VNTestStart settings;
  auto model = boardModelOfFlag(c);
  if (!model) return fail(model.error());
  settings.TargetModelID = *model;
  auto timeout = c.flags().getInt("time-out");
  if (!timeout) {
    logFlagError("time-out");
    return fail(timeout.error());
  }
  settings.TestTimeoutMin = *timeout;
  auto tags = c.flags().getStringSlice("tag");
  if (!tags) {
    logFlagError("tag");
    return fail(tags.error());
  }
  settings.Tags = *tags;
  settings.Tags.markFilled();
  // A flag the command does not declare is passed over and its field keeps the value VNTestStart
  // starts with, which lets one function serve application and image commands.
  if (c.flags().lookup("image")) {
    auto image = c.flags().getString("image");
    if (!image) logFlagError("image");
    auto id = imageOf(image ? *image : "");
    if (!id) return fail(id.error());
    settings.ImageID = *id;
  }
  if (c.flags().lookup("pkg-name-for-test")) {
    auto pkg = c.flags().getString("pkg-name-for-test");
    if (!pkg) logFlagError("pkg-name-for-test");
    settings.AppPkgNameForTest = pkg ? *pkg : "";
  }
  return toJsonText(settings);
}

// Works in three stages: resolve the build and the flags, send the request, then follow the
// events. The start settings are complete before GenericTest is called, so a bad flag or an
// unknown image ends the command with no run started. The ID in the reply then picks this run's
// events out of the stream.
Error testGeneric(Ctx& x) {
  const TestKind kind = testKindOf(x.cmd.parent() ? x.cmd.parent()->name() : "");
  auto extra = x.text(kind.application ? "image" : "pkg-name-for-test");
  if (!extra) return extra.error();
  x.out.CustomColorPrint("RESET", fmt::format("-- {} test requested by user --\n", kind.title));

  auto build = getBuildIDFromArgs(x.cmd, x.args, kind.forceFlag, kind.word,
                                  kind.application ? UUIDFromArgsFn(getAppUUIDCallBack) : getImgUUIDCallBack, true);
  if (!build) return build.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto progress = x.flag("progress");
  if (!progress) return progress.error();

  VNTestStart start;
  if (kind.application) {
    auto img = imageOf(*extra);
    if (!img) return img.error();
    start.ImageID = *img;
  } else {
    start.AppPkgNameForTest = *extra;
  }
  auto model = boardModelOfFlag(x.cmd);
  if (!model) return model.error();
  start.TargetModelID = *model;
  auto tags = x.list("tag");
  if (!tags) return tags.error();
  start.Tags = *tags;
  start.Tags.markFilled();
  auto timeout = x.number("time-out");
  if (!timeout) return timeout.error();
  start.TestTimeoutMin = *timeout;
  auto comment = x.text("comment");
  if (!comment) return comment.error();
  start.Comment = *comment;

  VNTest run;
  if (Error e = x.factory().GenericTest(std::to_string(*build), start, &run)) return e;
  x.out.CustomColorPrint(
      "RESET", fmt::format("Testing the {} on build {} (test ID: {})...\t", kind.word, *build, displayText(run.ID)));
  if (Error e = printRecord(x.out, run, false, displayNothing)) return e;

  // The reply itself can already be terminal, so this comes before the wait. With TotalTestsNb 1
  // and SkippedNb 1 the step ends in success; with 3 and 1 it prints [KO] and fails. Standing
  // ahead of the nonblocking test, it also makes a run aborted at once fail in that mode.
  if (run.Status == VNTestStatusAborted) {
    // A run the factory skips at once (its one test skipped) is no failure.
    if (run.TotalTestsNb == 1 && run.SkippedNb == 1) {
      stepOK(x.out);
      return printRecord(x.out, run, *verbose, displayOneTest);
    }
    x.out.CustomColorPrint("RED", "[KO]\n");
    x.out.CustomColorPrint("RED", fmt::format("------- {} test aborted --------\n", kind.title));
    return Error(run.ErrorMsg.empty() ? "the application's tests have been aborted" : run.ErrorMsg);
  }
  if (x.st().settings.getBool("nonblocking")) {
    stepOK(x.out);
    return {};
  }
  x.out.CustomColorPrint("RESET", "\n\n");
  x.out.ForceFlush();

  EventWait wait;
  wait.names = {EvtTestAdd, EvtTestStateChange, EvtTestProgress, EvtTestConsole};
  // Test runs have no UUID: an error about one comes without an object UUID and ends the wait.
  wait.unnamedIsAwaited = true;
  wait.printFailure = false;
  // False keeps the wait going, true ends it in success and an error ends it as failed. The lambda
  // captures this function's locals by reference, which holds because waitForEvents is called
  // before they go out of scope.
  wait.accept = [&](const EventMsg& m) -> Result<bool> {
    if (m.Type == EvtTestConsole) {
      auto [ev, err] = m.DecodeEventTestConsole();
      if (err) return fail(err);
      // The event can belong to another run, and its ID is known only after decoding; such an
      // event prints nothing.
      if (ev.ID == run.ID) {
        if (Error e = printRecord(x.out, ev, *verbose, printOneTestConsole)) return fail(e);
        x.out.ForceFlush();
      }
      return false;
    }
    if (m.Type == EvtTestProgress) {
      // Without the progress flag the event is dropped before it is decoded.
      if (!*progress) return false;
      auto [ev, err] = m.DecodeEventTest();
      if (err) return fail(err);
      if (ev.ID == run.ID) {
        if (Error e = printRecord(x.out, ev, *verbose, printOneTestProgress)) return fail(e);
        x.out.ForceFlush();
      }
      return false;
    }
    // What is left is EvtTestAdd and EvtTestStateChange, both decoded as a whole VNTest. The state
    // line is printed first, so that a final status appears above its banner.
    auto [got, err] = m.DecodeTest();
    if (err) return fail(err);
    if (got.ID != run.ID) return false;
    if (Error e = printRecord(x.out, got, *verbose, printOneTestLive)) return fail(e);
    auto end = testRunEndOf(got.Status);
    if (!end) {
      x.out.ForceFlush();
      return false;
    }
    // The format is a string chosen at run time, which fmt cannot check while compiling, hence
    // fmt::runtime.
    x.out.CustomColorPrint(end->colour, fmt::format(fmt::runtime(end->bannerFormat), kind.title));
    if (!end->error.empty()) return fail(end->error);
    return true;
  };
  return waitForEvents(wait);
}

// Like the two printers after it, this takes a TabWriter to fit the callback type and leaves it
// unused, since colourLine gets the printer itself. Counts are padded to four columns, so 7 and
// 120 take the same width and successive lines stay aligned.
Error printOneTestLive(const VNTest& t, bool verbose, printer::TabWriter&) {
  if (verbose)
    return colourLine("WHITE",
                      fmt::format("[STATE CHANGE] {:<12} -- TOTAL => Success: {:<4} - Fail: {:<4} - Skip: {:<4}",
                                  displayText(t.Status), t.SucceededNb, t.FailedNb, t.SkippedNb));
  return colourLine("WHITE",
                    fmt::format("[STATE CHANGE] {:<12} -- TOTAL => {:<4}", displayText(t.Status), t.TotalTestsNb));
}

Error printOneTestProgress(const VNEventTest& ev, bool verbose, printer::TabWriter&) {
  if (verbose)
    return colourLine("BLUE",
                      fmt::format("[PROGRESS] #{:<4} - {:<4} -- TOTAL => Success: {:<4} - Fail: {:<4} - Skip: {:<4}",
                                  ev.CurrentTestNb, displayText(ev.CurrentTestStatus), ev.CurrentTestsOKNb,
                                  ev.CurrentTestsKONb, ev.CurrentTestsSkippedNb));
  return colourLine("BLUE", fmt::format("[PROGRESS] #{:<4} - {:<4} -- TOTAL => {:<4}", ev.CurrentTestNb,
                                        displayText(ev.CurrentTestStatus), ev.TotalTestsNb));
}

// Each output is trimmed as a whole, then cut at its newlines. For example "\na\r\n\r\nb\r\n" is
// trimmed to "a\r\n\r\nb" and gives three lines: a, an empty one and b. An output of nothing but
// spaces is not empty, so it still gives one line, with no text after the > sign.
std::vector<std::string> testConsoleLines(const VNEventTestConsole& ev) {
  std::vector<std::string> lines;
  for (const std::string* out : {&ev.LineStdOut, &ev.LineStdErr}) {
    if (out->empty()) continue;
    std::string_view text = utils::trimUnicodeSpace(*out);
    for (;;) {
      auto nl = text.find('\n');
      // The board's output is shown, never obeyed: control characters (tabs included, which
      // would split the writer's columns) are written as escapes.
      std::string_view piece = text.substr(0, nl);
      // A board's console ends its lines with CR LF: the CR belongs to the line end.
      if (nl != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
      lines.push_back(fmt::format("[OUTPUT] {} > {}", displayText(ev.Timestamp), displayText(piece)));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
  return lines;
}

Error printOneTestConsole(const VNEventTestConsole& ev, bool verbose, printer::TabWriter&) {
  if (!verbose) return {};
  for (const auto& line : testConsoleLines(ev))
    if (Error e = colourLine("GREEN", line)) return e;
  return {};
}

// ---- Application rows ----------------------------------------------------------------------------

Error setAppTestsSettings(Ctx& x) {
  x.out.CustomColorPrint("RESET", fmt::format("-- Set default test settings for {} --\n", kKindApplication));
  auto app = genericGetAppFromArgs(x.cmd, x.args, true);
  if (!app) return app.error();
  // The settings are built before the update is sent, so a flag error leaves the stored
  // application as it was.
  auto settings = createDefaultTestsSettings(x.cmd, x.args);
  if (!settings) return settings.error();
  app->TestsConf = *settings;
  VNApplicationFull reply;
  // The update carries the whole application object obtained above, with TestsConf replaced and
  // the other fields untouched.
  if (Error e = x.factory().ApplicationUpdate(app->ID.toString(), &*app, "", &reply)) return e;
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  return waitForEndOfAppUpdate(app->Name, true, app->ID);
}

}  // namespace vn::cmd
