// Read-only views of a project's builds, shared by the projects and applications families: the
// build statistics (project view, application view) and the matrix of the last build of every
// package on each selected distribution.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/kit.h"
#include "core/error.h"
#include "core/json.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// The statistics of the project `project`; with `app`, only that application's entry (zero
// counts when the factory has none for it). Reads --verbose.
Error getAndDisplayBuildsStats(Ctx& x, const vnapiv1::VNApplicationFull* app, const UUID& project);
Error displayPrjBuildsStats(const vnapiv1::VNBuildStatsProject& s, bool verbose, printer::TabWriter& w);
Error displayAppBuildsStats(const vnapiv1::VNBuildStatsApp& s, bool verbose, printer::TabWriter& w);
Error printPrjBuildsStats(bool verbose, printer::TabWriter& w, const vnapiv1::VNBuildStatsProject& s);
Error printAppBuildsStats(printer::TabWriter& w, const vnapiv1::VNBuildStatsApp& s);
// Handler of `applications builds stats`: the application of the first argument (narrowed by
// --project), in the statistics of its parent project.
Error getAppBuildsStats(Ctx& x);

// Package name -> distribution slug -> status of its last build there.
struct BuildsMatrix {
  std::map<std::string, std::map<std::string, std::string>> cells;
  ojson toJson() const;
};
// Fills the matrix in reply order; the first build seen for a package and a distribution wins.
BuildsMatrix makeBuildsMatrix(const vnapiv1::List<vnapiv1::VNBuild>& builds);
// The slugs of the project's selected distributions, in ascending byte order.
std::vector<std::string> matrixColumns(const vnapiv1::VNProjectFull& project);
// The header line and the rows (with --fail-only only those holding "failed"), each ending in a
// line end, as the table writer is given them.
std::vector<std::string> matrixLines(const BuildsMatrix& m, const std::vector<std::string>& columns, bool failOnly);

// The matrix of `project` (the environment's project, as the caller chose it). Reads --fail-only.
Error getAndDisplayBuildsMatrix(Ctx& x, const vnapiv1::VNProjectFull& project);

// The test statistics of the project `project`: with `app` (not nil) that application's entry,
// else with `image` (not nil) that image's entry, else the project view. An object absent from
// the statistics shows its UUID and zero counts. Reads --verbose, and --last for one object
// (the project view always asks for the last 10 runs).
Error getAndDisplayTestsStats(Ctx& x, const UUID& project, const UUID& app, const UUID& image);
Error displayPrjTestsStats(const vnapiv1::VNTestStatsProject& s, bool verbose, printer::TabWriter& w);
Error displayAppTestsStats(const vnapiv1::VNTestStatsApp& s, bool verbose, printer::TabWriter& w);
Error displayImgTestsStats(const vnapiv1::VNTestStatsImg& s, bool verbose, printer::TabWriter& w);
Error printPrjTestsStats(const vnapiv1::VNTestStatsProject& s, bool verbose, printer::TabWriter& w);
Error printAppTestsStats(const vnapiv1::VNTestStatsApp& s, bool verbose, printer::TabWriter& w);
Error printImgTestsStats(const vnapiv1::VNTestStatsImg& s, bool verbose, printer::TabWriter& w);

}  // namespace vn::cmd
