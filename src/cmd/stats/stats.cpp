// The build statistics and the build matrix of a project.
#include "cmd/stats/stats.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/applications/applications.h"
#include "cmd/display_helpers.h"
#include "core/strings.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The matrix reads one page of the last builds: what lies beyond it is not shown.
constexpr int kMatrixPageSize = 1000;

struct StatsView {
  const VNBuildStatsProject* prj = nullptr;
  VNBuildStatsApp app;
  ojson toJson() const { return prj ? vnapiv1::toJson(*prj) : vnapiv1::toJson(app); }
};

}  // namespace

// The factory is asked for the whole project even when one application is wanted; its entry is
// then picked out of AppStats by UUID. --verbose is read before the request, so a flag error
// returns without calling the factory.
Error getAndDisplayBuildsStats(Ctx& x, const VNApplicationFull* app, const UUID& project) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  VNBuildStatsProject stats;
  if (Error e = x.factory().ProjectGetBuildsStats(project.toString(), stats)) return e;
  if (!app) return printRecord(x.out, stats, *verbose, displayPrjBuildsStats);

  VNBuildStatsApp entry;
  auto hit = std::find_if(stats.AppStats.begin(), stats.AppStats.end(),
                          [&](const VNBuildStatsApp& s) { return s.AppID == app->ID; });
  if (hit != stats.AppStats.end()) {
    entry = *hit;
  } else {
    // Never built: the application shown with zero counts.
    entry.AppID = app->ID;
    // The slug and package name come from the caller's application record, since there is no
    // statistics entry to supply them; with the UUID they keep the identifying lines of the view
    // filled.
    entry.AppSlug = app->Slug;
    entry.PackageName = app->PackageName;
  }
  return printRecord(x.out, entry, *verbose, displayAppBuildsStats);
}

Error getAppBuildsStats(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  return getAndDisplayBuildsStats(x, &*app, app->Parent.ID);
}

Error displayPrjBuildsStats(const VNBuildStatsProject& s, bool verbose, printer::TabWriter& w) {
  return printPrjBuildsStats(verbose, w, s);
}

// The verbose value is dropped: one application has no longer form, so its view is the same with
// or without --verbose.
Error displayAppBuildsStats(const VNBuildStatsApp& s, bool, printer::TabWriter& w) { return printAppBuildsStats(w, s); }

// Prints the project's totals and, with verbose, adds one table row per entry of AppStats. The
// table's title and column line are written even when AppStats is empty.
Error printPrjBuildsStats(bool verbose, printer::TabWriter& w, const VNBuildStatsProject& s) {
  w.println("Project ID:\t", s.ProjectID.toString());
  w.println("Done:\t", s.NbDone);
  w.println("Failed:\t", s.NbFailed);
  w.println("Cancelled:\t", s.NbCanceled);
  w.println("Total:\t", s.NbTotal);
  if (!verbose) return {};
  w.println();
  w.println("[Applications stats]");
  w.println();
  w.println("ID\t Slug\t Package\t Done\t Failed\t Cancelled\t Total");
  for (const auto& a : s.AppStats) {
    w.println(a.AppID.toString(), "\t", displayText(a.AppSlug), "\t", displayText(a.PackageName), "\t", a.NbDone, "\t",
              a.NbFailed, "\t", a.NbCanceled, "\t", a.NbTotal);
  }
  return {};
}

Error printAppBuildsStats(printer::TabWriter& w, const VNBuildStatsApp& s) {
  w.println("Application ID:\t", s.AppID.toString());
  w.println("Application slug:\t", displayText(s.AppSlug));
  w.println("Package:\t", displayText(s.PackageName));
  w.println("Done:\t", s.NbDone);
  w.println("Failed:\t", s.NbFailed);
  w.println("Cancelled:\t", s.NbCanceled);
  return w.println("Total:\t", s.NbTotal);
}

// ---- Matrix ------------------------------------------------------------------------------------

ojson BuildsMatrix::toJson() const {
  ojson j = ojson::object();
  // Every stored cell goes into the object, including distributions that are not columns of the
  // table, because neither the column list nor the fail filter is applied here.
  for (const auto& [pkg, row] : cells) {
    ojson r = ojson::object();
    for (const auto& [distro, status] : row) r[distro] = status;
    j[pkg] = std::move(r);
  }
  return j;
}

BuildsMatrix makeBuildsMatrix(const List<VNBuild>& builds) {
  BuildsMatrix m;
  for (const auto& b : builds) {
    auto& row = m.cells[b.PackageName];
    // try_emplace leaves an existing cell alone: if the reply lists foo on el9 as done and later
    // foo on el9 as failed, the cell stays done. Assigning instead would let the later entry win.
    row.try_emplace(b.DistributionSlug, b.Status);
  }
  return m;
}

std::vector<std::string> matrixColumns(const VNProjectFull& project) {
  std::vector<std::string> cols;
  for (const auto& d : project.Distributions)
    if (d.Set) cols.push_back(d.Slug);
  std::sort(cols.begin(), cols.end());
  return cols;
}

std::vector<std::string> matrixLines(const BuildsMatrix& m, const std::vector<std::string>& columns, bool failOnly) {
  std::vector<std::string> shown;
  // Only the heading uses the display form; the lookups below need the raw slug, which is the key
  // in each row.
  for (const auto& c : columns) shown.push_back(displayText(c));
  std::vector<std::string> lines{fmt::format("Application\t {}\n", join(shown, "\t "))};
  for (const auto& [pkg, row] : m.cells) {
    std::string text = displayText(pkg);
    for (const auto& c : columns) {
      // A missing build still adds its separator, so later cells stay under their headings: with
      // columns a and b and only b built as done, package foo gives "foo\t \t done".
      auto cell = row.find(c);
      text += "\t " + (cell == row.end() ? std::string() : displayText(cell->second));
    }
    // The search runs on the finished row text, so a failure on a distribution outside columns
    // does not keep the row. The heading line was added before the loop and is always returned.
    if (failOnly && text.find("failed") == std::string::npos) continue;
    lines.push_back(text + "\n");
  }
  return lines;
}

Error getAndDisplayBuildsMatrix(Ctx& x, const VNProjectFull& project) {
  auto failOnly = x.flag("fail-only");
  if (!failOnly) return failOnly.error();
  VNBuilds last;
  if (Error e = x.factory().VNBuildsLastPerDistro(last, 1, kMatrixPageSize,
                                                  fmt::format("parent.project_id=={}", project.ID.toString())))
    return e;
  // A reply longer than the page asked for is cut to it.
  if (last.Builds.size() > static_cast<size_t>(kMatrixPageSize)) last.Builds.resize(kMatrixPageSize);
  const BuildsMatrix m = makeBuildsMatrix(last.Builds);
  const std::vector<std::string> columns = matrixColumns(project);
  // The fail filter acts in this callback alone; the object handed over is the full matrix. The
  // first failed write ends the table and its error is returned.
  return x.out.CustomPrintObject(m, false, [&](const BuildsMatrix& mx, bool, printer::TabWriter& w) -> Error {
    for (const auto& line : matrixLines(mx, columns, *failOnly)) {
      if (Error e = w.write(line)) return e;
    }
    return {};
  });
}

}  // namespace vn::cmd
