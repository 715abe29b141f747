// The test statistics of a project, of one application and of one image.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/applications/applications.h"
#include "cmd/display_helpers.h"
#include "cmd/stats/stats.h"
#include "cmd/testruns/testruns.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The project view shows the newest runs of every object, so it always asks for some.
constexpr int kProjectLastTests = 10;

// Shared by the project, application and image views, whose types need nothing in common here but
// these four field names.
template <class S>
void printCounters(const S& s, printer::TabWriter& w) {
  w.println("Succeeded:\t", s.NbSucceeded);
  w.println("Failed:\t", s.NbFailed);
  w.println("Cancelled:\t", s.NbCanceled);
  w.println("Total:\t", s.NbTotal);
}

// Opens the verbose list of single runs; the rows that follow must write three cells in this
// order: ID, type, status.
void printTestsStatusHeader(printer::TabWriter& w) {
  w.println();
  w.println("[Tests status]");
  w.println();
  w.println("ID\t Type\t Status");
}

}  // namespace

// Nil UUIDs choose the view: both nil gives the project, a nil app gives the image, and a given
// app wins even when an image is given too. Flags are read before the request, so a flag error
// returns without calling the factory.
Error getAndDisplayTestsStats(Ctx& x, const UUID& project, const UUID& app, const UUID& image) {
  long long last = kProjectLastTests;
  // With both UUIDs nil, --last is not read and the count stays 10; for one object the flag's
  // value replaces it.
  if (!app.isNil() || !image.isNil()) {
    auto n = x.number("last");
    if (!n) return n.error();
    last = *n;
  }
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNTestStatsProject stats;
  if (Error e = x.factory().ProjectGetTestsStats(project.toString(), static_cast<int>(last), stats)) return e;
  if (app.isNil() && image.isNil()) return printRecord(x.out, stats, *verbose, displayPrjTestsStats);
  // The project view has already returned, so a nil app here means that image is set.
  if (app.isNil()) {
    VNTestStatsImg entry;
    auto hit = std::find_if(stats.ImageStats.begin(), stats.ImageStats.end(),
                            [&](const VNTestStatsImg& s) { return s.ImageID == image; });
    if (hit != stats.ImageStats.end())
      entry = *hit;
    else
      entry.ImageID = image;
    return printRecord(x.out, entry, *verbose, displayImgTestsStats);
  }
  // Only a UUID is known here, unlike in the build statistics, which receive the application
  // record; an absent application therefore gets its ID and keeps the defaults elsewhere, slug
  // included.
  VNTestStatsApp entry;
  auto hit = std::find_if(stats.AppStats.begin(), stats.AppStats.end(),
                          [&](const VNTestStatsApp& s) { return s.AppID == app; });
  if (hit != stats.AppStats.end())
    entry = *hit;
  else
    entry.AppID = app;
  return printRecord(x.out, entry, *verbose, displayAppTestsStats);
}

Error getAppTestsStats(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  // The parent's ID names the project to query. The empty UUID stands for no image; the
  // application's own ID selects the application view.
  return getAndDisplayTestsStats(x, app->Parent.ID, app->ID, UUID());
}

Error displayPrjTestsStats(const VNTestStatsProject& s, bool verbose, printer::TabWriter& w) {
  return printPrjTestsStats(s, verbose, w);
}
Error displayAppTestsStats(const VNTestStatsApp& s, bool verbose, printer::TabWriter& w) {
  return printAppTestsStats(s, verbose, w);
}
Error displayImgTestsStats(const VNTestStatsImg& s, bool verbose, printer::TabWriter& w) {
  return printImgTestsStats(s, verbose, w);
}

// With verbose, a section is written only when its list has entries, so a project without any
// prints just the counters. printPrjBuildsStats instead writes its table heading regardless.
Error printPrjTestsStats(const VNTestStatsProject& s, bool verbose, printer::TabWriter& w) {
  w.println("Project ID:\t", s.ProjectID.toString());
  printCounters(s, w);
  if (!verbose) return {};
  // These headers belong to one object's view: written whatever --noheader says.
  if (!s.AppStats.empty()) {
    w.println("[Applications stats]");
    w.println("ID\t Slug\t Package\t Succeeded\t Failed\t Cancelled\t Total");
    for (const auto& a : s.AppStats)
      w.println(a.AppID.toString(), "\t", displayText(a.AppSlug), "\t", displayText(a.PackageName), "\t", a.NbSucceeded,
                "\t", a.NbFailed, "\t", a.NbCanceled, "\t", a.NbTotal);
  }
  if (!s.ImageStats.empty()) {
    w.println("[Images stats]");
    w.println("ID\t Slug\t Succeeded\t Failed\t Cancelled\t Total");
    for (const auto& i : s.ImageStats)
      w.println(i.ImageID.toString(), "\t", displayText(i.ImageSlug), "\t", i.NbSucceeded, "\t", i.NbFailed, "\t",
                i.NbCanceled, "\t", i.NbTotal);
  }
  return {};
}

Error printAppTestsStats(const VNTestStatsApp& s, bool verbose, printer::TabWriter& w) {
  w.println("Application ID:\t", s.AppID.toString());
  w.println("Application slug:\t", displayText(s.AppSlug));
  w.println("Package:\t", displayText(s.PackageName));
  printCounters(s, w);
  if (!verbose) return {};
  printTestsStatusHeader(w);
  // CI test rows come first, then audits, each list in stored order; the type cell is a fixed word
  // that depends on the list, not a field of the run.
  for (const auto& t : s.LastCITests) w.println(displayText(t.ID), "\t", "CI_test", "\t", displayText(t.Status));
  for (const auto& a : s.LastAuditTests) w.println(a.ID, "\t", "audit", "\t", displayText(a.Status));
  return {};
}

// Same layout as the application view, minus the package line and the audit rows.
Error printImgTestsStats(const VNTestStatsImg& s, bool verbose, printer::TabWriter& w) {
  w.println("Image ID:\t", s.ImageID.toString());
  w.println("Image slug:\t", displayText(s.ImageSlug));
  printCounters(s, w);
  if (!verbose) return {};
  printTestsStatusHeader(w);
  for (const auto& t : s.LastCITests) w.println(displayText(t.ID), "\t", "CI_test", "\t", displayText(t.Status));
  return {};
}

}  // namespace vn::cmd
