// On-board test runs of application and image builds: starting a run and following it live,
// the default test settings an object keeps, the choice of a run from the command line, the
// run list, one run's view, its log files and its cancellation.
//
// Every handler serves both kinds of object. The kind is read from the command tree: the
// parent's word for `test`, the grandparent's for the `tests` commands ("applications" means
// an application, anything else an image), so the images group only attaches the handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// Lines of one run's labelled block, for the pager.
inline constexpr int kTestBlockLines = 13;

// The kind of object a test command acts on, from the word of the command that decides it.
struct TestKind {
  std::string word;       // "application" or "image"
  std::string title;      // "Application" or "Image"
  std::string forceFlag;  // "force-app" or "force-img"
  bool application = false;
};
TestKind testKindOf(const std::string& groupWord);

// ---- Start and live wait ---------------------------------------------------------------------

// Pre-run of `applications test` and `images test`: the four test events, in order.
Error initEventTests(Ctx& x);
// Handler of both: starts the run on the chosen build and, unless nonblocking, prints its
// events until it reaches a terminal status.
Error testGeneric(Ctx& x);
// The default test settings of the command's flags as the compact JSON text kept in an
// object's tests_conf (--board-model, --time-out, --tag, and --image or --pkg-name-for-test
// when the command has them).
Result<std::string> createDefaultTestsSettings(cli::Command& c, const std::vector<std::string>& args);

// How a status reported for a run ends the wait; nothing for a status that is not terminal.
struct TestRunEnd {
  std::string bannerFormat;  // with the title-cased kind
  std::string colour;
  std::string error;  // empty: success
};
std::optional<TestRunEnd> testRunEndOf(const std::string& status);

// The live lines of a run's events.
Error printOneTestLive(const vnapiv1::VNTest& t, bool verbose, printer::TabWriter& w);
Error printOneTestProgress(const vnapiv1::VNEventTest& ev, bool verbose, printer::TabWriter& w);
Error printOneTestConsole(const vnapiv1::VNEventTestConsole& ev, bool verbose, printer::TabWriter& w);
// The "[OUTPUT]" lines of one console event: stdout then stderr, each trimmed and split at
// every line end, empty pieces kept; an empty output gives none.
std::vector<std::string> testConsoleLines(const vnapiv1::VNEventTestConsole& ev);

// ---- Choice of a run, views, logs, cancellation ------------------------------------------------

// The run the first argument names, as decimal text: an integer unless the kind's force flag is
// set, otherwise the latest run of the named application or image (0 when it has none).
Result<std::string> getTestIDForAllObjects(cli::Command& c, const std::vector<std::string>& args);
Result<std::int64_t> getLatestTest(const vnapiv1::VNApplicationFull& app);
Result<std::int64_t> getLatestTest(const vnapiv1::VNImageFull& img);
// The greatest run ID of the list, read as decimal integers; 0 for none.
Result<std::int64_t> greatestTestID(const vnapiv1::List<vnapiv1::VNTest>& runs);

Error testsListGeneric(Ctx& x);
Error testsGetGeneric(Ctx& x);
Error testGetLogsGeneric(Ctx& x);
Error testCancelGeneric(Ctx& x);

Error displayOneTest(const vnapiv1::VNTest& t, bool verbose, printer::TabWriter& w);
Error displayTests(const vnapiv1::List<vnapiv1::VNTest>& page, bool verbose, printer::TabWriter& w);
Error printOneTest(const vnapiv1::VNTest& t, bool verbose, printer::TabWriter& w);

// ---- Application rows ----------------------------------------------------------------------------

// `applications tests stats`: the application's entry in its parent project's test statistics.
Error getAppTestsStats(Ctx& x);
// `applications tests set-default-settings`: the settings stored in tests_conf, then the wait
// for the application to be stable again.
Error setAppTestsSettings(Ctx& x);

}  // namespace vn::cmd
