// The build matrix from a reply (first build per cell wins), its columns (the selected
// distributions, sorted) and its lines (--fail-only), and the exact architecture check of the
// package queries.
#include <gtest/gtest.h>

#include "cmd/distributions/distributions.h"
#include "cmd/stats/stats.h"

namespace vn::cmd {
namespace {

// Fills only the three fields these tests depend on: row, column and cell text.
vnapiv1::VNBuild build(const std::string& pkg, const std::string& distro, const std::string& status) {
  vnapiv1::VNBuild b;
  b.PackageName = pkg;
  b.DistributionSlug = distro;
  b.Status = status;
  return b;
}

vnapiv1::VNDistro distro(const std::string& slug, bool set) {
  vnapiv1::VNDistro d;
  d.Slug = slug;
  d.Set = set;
  return d;
}

// Order in the reply matters: "one" on "a" is first "done", so the later "failed" is dropped.
TEST(BuildsMatrix, TheFirstBuildOfACellWinsAndEveryPackageHasARow) {
  vnapiv1::List<vnapiv1::VNBuild> builds{build("one", "a", "done"), build("one", "a", "failed"),
                                         build("two", "b", "building"), build("one", "b", "canceled")};
  BuildsMatrix m = makeBuildsMatrix(builds);
  // Checked before the lookups below, because operator[] on a map would add a missing row and hide
  // its absence.
  ASSERT_EQ(m.cells.size(), 2u);
  EXPECT_EQ(m.cells["one"]["a"], "done");
  EXPECT_EQ(m.cells["one"]["b"], "canceled");
  EXPECT_EQ(m.cells["two"].size(), 1u);
  EXPECT_EQ(m.toJson().dump(), R"({"one":{"a":"done","b":"canceled"},"two":{"b":"building"}})");
}

// Upper case sorts before lower case in byte order, so "B" precedes "a". The unselected "c" gets
// no column.
TEST(BuildsMatrix, ColumnsAreTheSelectedDistributionsInByteOrder) {
  vnapiv1::VNProjectFull p;
  p.Distributions =
      vnapiv1::List<vnapiv1::VNDistro>{distro("b", true), distro("a", true), distro("c", false), distro("B", true)};
  EXPECT_EQ(matrixColumns(p), (std::vector<std::string>{"B", "a", "b"}));
}

// Only failures in a shown column count. "three" failed on z alone, so it is an empty row in the
// full list and disappears with failOnly. Rows come in name order, not reply order.
TEST(BuildsMatrix, LinesHaveACellPerColumnAndFailOnlyKeepsTheFailedRows) {
  BuildsMatrix m = makeBuildsMatrix(
      {build("one", "a", "failed"), build("two", "b", "done"), build("three", "z", "failed")});  // z: no column
  const std::vector<std::string> cols{"a", "b"};
  struct Case {
    bool failOnly;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {false, {"Application\t a\t b\n", "one\t failed\t \n", "three\t \t \n", "two\t \t done\n"}},
      {true, {"Application\t a\t b\n", "one\t failed\t \n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(matrixLines(m, cols, c.failOnly), c.want) << c.failOnly;
  // No build at all: the header alone.
  EXPECT_EQ(matrixLines(BuildsMatrix{}, cols, true), std::vector<std::string>{"Application\t a\t b\n"});
  // A package name cannot add a column or a line.
  BuildsMatrix evil = makeBuildsMatrix({build("x\ty\nz", "a", "done")});
  // Tab and line feed become the visible two-character forms \t and \n, so the name stays within
  // one cell of one line.
  EXPECT_EQ(matrixLines(evil, {"a"}, false).back(), "x\\ty\\nz\t done\n");
}

// An empty error means the name passed. Case, a trailing blank, a prefix and a comma-separated
// list are all refused, and the message quotes the value unchanged.
TEST(PackageArchitecture, OnlyAnExactNameOfTheFactoryPasses) {
  const std::vector<std::string> offered{"x86_64", "aarch64"};
  EXPECT_FALSE(checkArchitecture("x86_64", offered));
  for (const char* bad : {"X86_64", "x86", "x86_64 ", "", "aarch64,x86_64"}) {
    Error e = checkArchitecture(bad, offered);
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(e.message(), std::string("the following architecture does not exist in factory: \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace vn::cmd
