// Completions that need no factory: the project types by the parent command, and the environment
// blocks and rows written through the column writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/command.h"
#include "cmd/projects/projects.h"
#include "printer/tabwriter.h"

namespace vn::cmd {
namespace {

TEST(ProjectTypeCompletion, ThePartOfTheTreeDecidesTheExtraType) {
  struct Case {
    const char* parentUse;
    std::vector<std::string> want;
  };
  // The vectors are compared in order, so the extra type has to come last. "boards" stands for a
  // parent without an extra type.
  const Case cases[] = {
      {"projects", {"external", "standard", "distro"}},
      {"applications", {"external", "standard", "distro"}},
      {"images", {"external", "standard", "tamrisk"}},
      {"boards", {"external", "standard"}},
  };
  for (const auto& c : cases) {
    cli::Command parent(c.parentUse);
    // The parent owns the new command and addCommand returns a reference to it. The completion
    // receives only the child, so it has to look up to its parent to choose the types.
    auto& list = parent.addCommand(std::make_unique<cli::Command>("list"));
    cli::Completions got = getListTypeAsTab(list, {}, "");
    EXPECT_EQ(got.values, c.want) << c.parentUse;
    EXPECT_EQ(got.directive, cli::CompNoFileComp) << c.parentUse;
  }
}

TEST(EnvironmentDisplay, RowsUnderTheirHeaderAndBlocksApart) {
  vnapiv1::VNEnvironment own;
  own.Name = "default";
  own.Default = true;
  vnapiv1::VNEnvironment evil;
  // A raw tab would be read by the column writer as the end of a cell, so it must come out as a
  // backslash and a "t".
  evil.Name = "x\ty";  // a factory text cannot add a column
  evil.UnProtected = true;
  vnapiv1::List<vnapiv1::VNEnvironment> both;
  both.push_back(own);
  both.push_back(evil);

  std::ostringstream rows;
  {
    printer::TabWriter w(&rows);
    ASSERT_FALSE(displayEnvironments(both, false, w));
    // Flushed before the text is read, since the writer may hold rows back to align their columns.
    ASSERT_FALSE(w.flush());
  }
  const std::string table = rows.str();
  EXPECT_EQ(table.find("Name"), 0u);
  EXPECT_NE(table.find("x\\ty"), std::string::npos);
  // Three line ends: the header and one row for each of the two environments.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);

  std::ostringstream blocks;
  {
    printer::TabWriter w(&blocks);
    ASSERT_FALSE(displayEnvironments(both, true, w));
    ASSERT_FALSE(w.flush());
  }
  EXPECT_NE(blocks.str().find("Description:\t [Not set]\n"), std::string::npos);
  // An empty line separates the second block from the first, while the check below allows nothing
  // before the first.
  EXPECT_NE(blocks.str().find("\n\nName:"), std::string::npos);
  EXPECT_EQ(blocks.str().find("Name:"), 0u);
}

}  // namespace
}  // namespace vn::cmd
