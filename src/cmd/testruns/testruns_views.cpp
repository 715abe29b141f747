// The read and control side of test runs: the run a command line names, the run list, one
// run's view, its log files and its cancellation.
#include <fmt/format.h>

#include <filesystem>
#include <map>

#include "cmd/applications/applications.h"
#include "cmd/applications/files.h"
#include "cmd/builds/downloads.h"
#include "cmd/display_helpers.h"
#include "cmd/images/images.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "cmd/testruns/testruns.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/text.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The two columns match the short row of printOneTest, ID then status, and the tab is the column
// break.
const char* const kTestsHeader = "ID\t Status";
const char* const kDashes = "-----------------------------------------";

// The kind of a `tests` command: the word of its grandparent (`applications tests get`).
TestKind kindOfTestsCmd(cli::Command& c) {
  // A command with no parent or no grandparent passes the empty word, which testKindOf takes as an
  // image.
  const cli::Command* group = c.parent() ? c.parent()->parent() : nullptr;
  return testKindOf(group ? group->name() : "");
}

// The fallback is returned as it is, while a value that is set goes through displayText.
std::string orNotSet(const std::string& s, const char* fallback = "[Not set]") {
  return s.empty() ? fallback : displayText(s);
}

// A log file is written in full or not at all: an older file of the same name stays intact
// until the new one is complete.
constexpr utils::WriteMode kLogFile{0666, true, true, false};

}  // namespace

// ---- Choice of a run -----------------------------------------------------------------------------

Result<std::int64_t> greatestTestID(const List<VNTest>& runs) {
  // IDs are compared as numbers, since as text "9" would rank above "10". One ID that is not a
  // decimal integer fails the whole call instead of being skipped.
  std::int64_t latest = 0;
  for (const auto& t : runs) {
    auto id = utils::parseDecimalInt(t.ID);
    if (!id) return fail(id.error());
    latest = std::max(latest, *id);
  }
  return latest;
}

Result<std::int64_t> getLatestTest(const VNApplicationFull& app) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // An application's runs are requested under the UUID that getEnvPrjUUIDFromGlobalEnv derives
  // from the parent project, so that project has to be fetched first. An image needs no such step:
  // its parent's ID goes straight into the request.
  VNProjectFull project;
  if (Error e = (*api)->ProjectGet(app.Parent.ID.toString(), project)) return fail(e);
  auto envPrj = getEnvPrjUUIDFromGlobalEnv(project);
  if (!envPrj) return fail(envPrj.error());
  auto runs = (*api)->ApplicationsTestsListGet(envPrj->toString(), app.ID.toString());
  if (!runs) return fail(runs.error());
  return greatestTestID(*runs);
}

Result<std::int64_t> getLatestTest(const VNImageFull& img) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  auto runs = (*api)->ImagesTestsListGet(img.Parent.ID.toString(), img.ID.toString());
  if (!runs) return fail(runs.error());
  return greatestTestID(*runs);
}

// Without the force flag, a number is taken as the run ID itself and anything else as the name of
// an object. Given 42, the result is "42" and no object is looked up; with the flag set, 42 is
// looked up as an application or image and its greatest run ID is returned. The flag is thus the
// way to reach an object whose name is all digits.
Result<std::string> getTestIDForAllObjects(cli::Command& c, const std::vector<std::string>& args) {
  const TestKind kind = kindOfTestsCmd(c);
  auto force = c.flags().getBool(kind.forceFlag);
  if (!force) {
    logFlagError(kind.forceFlag);
    return fail(force.error());
  }
  auto arg = getNThArg(1, args, "no app/image/test ID argument in the command line",
                       "an app/image/test ID is required for the wanted operation, please provide one");
  if (!arg) return fail(arg.error());
  if (!*force) {
    if (auto n = utils::parseDecimalInt(*arg)) return std::to_string(*n);
  }
  Result<std::int64_t> latest = std::int64_t{0};
  if (kind.application) {
    auto app = genericGetAppFromArgs(c, args, false);
    if (!app) return fail(app.error());
    latest = getLatestTest(*app);
  } else {
    auto img = genericGetImgFromArgs(args, false);
    if (!img) return fail(img.error());
    latest = getLatestTest(*img);
  }
  if (!latest) return fail(latest.error());
  return std::to_string(*latest);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error testsListGeneric(Ctx& x) {
  const TestKind kind = kindOfTestsCmd(x.cmd);
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // This hides the two list requests behind one signature, so the paging below is the same for
  // both kinds. The object is resolved once, here, and not again for each page. The UUID texts are
  // captured by value because app, project and img end with their branch, while x outlives the
  // paging.
  std::function<Result<VNTests>(int, int)> fetch;
  if (kind.application) {
    auto app = genericGetAppFromArgs(x.cmd, x.args, false);
    if (!app) return app.error();
    VNProjectFull project;
    if (Error e = x.factory().ProjectGet(app->Parent.ID.toString(), project)) return e;
    auto envPrj = getEnvPrjUUIDFromGlobalEnv(project);
    if (!envPrj) return envPrj.error();
    fetch = [&x, prj = envPrj->toString(), id = app->ID.toString()](int page, int size) {
      return x.factory().ApplicationsTestsListGetByPage(prj, id, page, size);
    };
  } else {
    auto img = genericGetImgFromArgs(x.args, false);
    if (!img) return img.error();
    fetch = [&x, prj = img->Parent.ID.toString(), id = img->ID.toString()](int page, int size) {
      return x.factory().ImagesTestsListGetByPage(prj, id, page, size);
    };
  }
  printer::PrintPagesParam<ListPage<VNTest>> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kTestBlockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNTest>>> {
    x.out.ForceFlush();
    auto reply = fetch(page, perPage);
    if (!reply) return fail(reply.error());
    printer::Page<ListPage<VNTest>> got;
    // The paging figures handed on are those of the reply, not the page and size that were asked
    // for.
    got.paging = {reply->Page, reply->PerPage, reply->TotalEntries};
    got.data.items = std::move(reply->Tests);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNTest>& p, bool v, printer::TabWriter& w) {
    return displayTests(p.items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error testsGetGeneric(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto id = getTestIDForAllObjects(x.cmd, x.args);
  if (!id) return id.error();
  VNTest run;
  if (Error e = x.factory().GenericTestGet(run, *id)) return e;
  return printRecord(x.out, run, *verbose, displayOneTest);
}

// Log files are fetched one by one into dest, which is the download directory, or a staging
// directory when zipping; zipLogs then builds the archive from it. The first failing entry ends
// the command: files already written stay in the download directory, while a staging directory is
// removed with its content.
Error testGetLogsGeneric(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Retrieving test logs files -----");
  auto id = getTestIDForAllObjects(x.cmd, x.args);
  if (!id) return id.error();
  VNFileList files;
  if (Error e = x.factory().GenericTestGetLogsFilesList(*id, files)) return e;
  auto dir = manageDownloadDir(x.cmd);
  if (!dir) return dir.error();
  auto zip = x.flag("zip");
  if (!zip) return zip.error();
  std::string dest = *dir;
  if (*zip) {
    auto staging = makeZipStagingDir(*dir);
    if (!staging) return staging.error();
    dest = *staging;
  }
  // The staging directory is this run's own: it goes whatever happens below.
  struct Cleanup {
    // Left empty when not zipping, so that the destructor does not delete the download directory
    // itself.
    std::string path;
    ~Cleanup() {
      // With an error_code, a failed removal is reported through ec and not thrown as a filesystem
      // error, which would be fatal in a destructor.
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } cleanup{*zip ? dest : std::string()};

  x.out.CustomColorPrint("RESET", fmt::format("Downloading logs for test \"{}\"...\n", *id));
  x.out.ForceFlush();
  std::map<std::string, std::string> written;  // local name -> the entry written there
  for (const auto& entry : files.ListFiles) {
    Error err;
    // The same local-name rule as every result file: the last path element, never "", "." or "..".
    auto local = resultFileOf("", entry.Name);
    // Each step is tried only when those before it passed: a usable name, a name not taken yet,
    // the download, the write. Whichever fails leaves its reason in err for the one report below.
    // For example a/run.log and b/run.log share the local name run.log, so the second is refused
    // before it is downloaded.
    if (!local) {
      err = local.error();
    } else if (auto twin = written.find(local->name); twin != written.end()) {
      // Two entries of one name in different directories: the second must not replace the first.
      err = Error::make("\"{}\" and \"{}\" would both be written as \"{}\"", displayText(twin->second),
                        displayText(entry.Name), displayText(local->name));
    } else if (auto text = x.factory().GenericTestGetLogsFile(*id, entry.Name); !text) {
      err = text.error();
    } else {
      err = utils::writeFileAtomic(dest + "/" + local->name, *text, kLogFile);
      if (!err) written[local->name] = entry.Name;
    }
    if (err) {
      x.out.CustomColorPrint("RED", fmt::format("A problem appeared while downloading \"{}\": {}\n",
                                                displayText(entry.Name), err.message()));
      x.out.ForceFlush();
      return err;
    }
  }
  // Checked before zipping, so a run without logs gives a message and success, not an empty
  // archive.
  if (files.ListFiles.empty()) {
    x.out.CustomColorPrint("YELLOW", fmt::format("No logs available for test \"{}\"\n", *id));
    return {};
  }
  std::string finalPath = dest;
  if (*zip) {
    auto archive = zipLogs(*dir, dest, "vn-test-logs", *id);
    if (!archive) {
      // A staging directory kept on purpose (the archive could not be written) stays.
      if (std::filesystem::exists(dest)) cleanup.path.clear();
      return archive.error();
    }
    finalPath = *archive;
  }
  x.out.CustomColorPrint("CYAN", fmt::format("The test logs for test \"{}\" are available in: {}\n", *id, finalPath));
  return {};
}

Error testCancelGeneric(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "--- Test cancelling requested by user ---");
  auto id = getTestIDForAllObjects(x.cmd, x.args);
  if (!id) return id.error();
  // The trailing tab leaves the line open for the [OK] or [KO] that follows the reply.
  x.out.CustomColorPrint("RESET", fmt::format("Cancelling test with ID \"{}\"...\t", *id));
  if (Error e = x.factory().GenericTestCancel(*id)) {
    x.out.CustomColorPrint("RED", "[KO]\n");
    x.out.ForceFlush();
    return e;
  }
  x.out.CustomColorPrint("GREEN", "[OK]\n");
  return {};
}

// ---- Displays ----------------------------------------------------------------------------------

Error displayTests(const List<VNTest>& page, bool verbose, printer::TabWriter& w) {
  // In the short form the header goes above the first row; in the verbose form dashes go between
  // blocks, so three runs get two separators. An empty page prints nothing, header included.
  for (size_t i = 0; i < page.size(); ++i) {
    if (!verbose && i == 0) manageHeaderPrint(kTestsHeader, w);
    if (verbose && i > 0) w.println(kDashes);
    if (Error e = printOneTest(page[i], verbose, w)) return e;
  }
  return {};
}

Error displayOneTest(const VNTest& t, bool verbose, printer::TabWriter& w) {
  if (!verbose) w.println(kTestsHeader);
  return printOneTest(t, verbose, w);
}

Error printOneTest(const VNTest& t, bool verbose, printer::TabWriter& w) {
  if (!verbose) return w.println(displayText(t.ID), "\t", displayText(t.Status));
  // The verbose view of a run with an image makes one more lookup, to show the slug in place of
  // the UUID. A failed lookup does not fail the view: the text stays as set here.
  std::string image = "[Not set]";
  if (!t.ImageID.isNil()) {
    if (auto img = getImgFromIdentifier(t.ImageID.toString(), false)) image = displayText(img->Slug);
  }
  // The block is thirteen lines, the figure kTestBlockLines gives the pager in testsListGeneric.
  // Adding or removing a line here means changing that constant too.
  w.println("Test ID:\t", displayText(t.ID));
  w.println("Start time:\t", t.Started);
  w.println("Application ID:\t", orNotSet(t.Parent.AppSlug, "[Default image test app]"));
  w.println("Build ID:\t", displayText(t.Parent.BuildID));
  w.println("Environment:\t", displayText(t.Parent.EnvName));
  w.println("Image ID:\t", image);
  w.println("Board model:\t", displayText(t.ModelBoardSlug));
  w.println("Status:\t", displayText(t.Status));
  w.println("Succeeded tests number:\t", t.SucceededNb);
  w.println("Failed tests number:\t", t.FailedNb);
  w.println("Skipped tests number:\t", t.SkippedNb);
  w.println("Total tests number:\t", t.TotalTestsNb);
  return w.println("Comment:\t", orNotSet(t.Comment));
}

}  // namespace vn::cmd
