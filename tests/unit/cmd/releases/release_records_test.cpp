// The records a release or an update of a released object is made of, from the command's flags:
// what each flag value changes, what the update sentinel keeps, and what is never touched.
#include <optional>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"

namespace vn::cmd {
namespace {

// A command with the string flags the builders read, each given (set) or left at its default.
struct FlagCase {
  const char* def;                   // the flags' default: "" on a release, the sentinel on an update
  std::optional<std::string> name;   // typed value, or not typed
  std::optional<std::string> descr;  // idem (released projects only)
};

void defineFlags(cli::Command& c, const FlagCase& f, bool withDescription) {
  c.flags().String("name", "n", f.def, "name");
  if (withDescription) c.flags().String("description", "d", f.def, "description");
  if (f.name) {
    ASSERT_FALSE(c.flags().set("name", *f.name));
  }
  if (f.descr) {
    ASSERT_FALSE(c.flags().set("description", *f.descr));
  }
}

TEST(ReleaseRecords, ReleasedProjectNameAndDescription) {
  struct Case {
    const char* what;
    FlagCase flags;
    bool creation;
    std::string wantName, wantDescr;
  };
  const Case cases[] = {
      {"release: both copied as typed", {"", "Rel", "text"}, true, "Rel", "text"},
      {"release: untyped flags give empty values", {"", std::nullopt, std::nullopt}, true, "", ""},
      {"release: the sentinel typed is copied too", {"", kKeepCurrentValue, std::nullopt}, true, kKeepCurrentValue, ""},
      {"update: nothing typed keeps both", {kKeepCurrentValue, std::nullopt, std::nullopt}, false, "Old", "old text"},
      {"update: an explicitly empty name is a value", {kKeepCurrentValue, "", std::nullopt}, false, "", "old text"},
      {"update: description alone", {kKeepCurrentValue, std::nullopt, "new"}, false, "Old", "new"},
      {"update: both", {kKeepCurrentValue, "New", "new"}, false, "New", "new"},
  };
  for (const auto& c : cases) {
    cli::Command cmd("update");
    defineFlags(cmd, c.flags, true);
    vnapiv1::VNReleaseProject r;
    r.Name = "Old";
    r.Description = "old text";
    r.Slug = "alpha-1-0";
    r.Version = "1.0";
    r.State = "building";
    ASSERT_FALSE(prepareRelProjectStruct(cmd, r, c.creation)) << c.what;
    EXPECT_EQ(r.Name, c.wantName) << c.what;
    EXPECT_EQ(r.Description, c.wantDescr) << c.what;
    EXPECT_EQ(r.Slug, "alpha-1-0") << c.what;
    EXPECT_EQ(r.Version, "1.0") << c.what;
    EXPECT_EQ(r.State, "building") << c.what;
  }
}

TEST(ReleaseRecords, ReleasedImageName) {
  struct Case {
    const char* what;
    FlagCase flags;
    bool creation;
    std::string wantName;
  };
  const Case cases[] = {
      {"release: typed", {"", "Rel", std::nullopt}, true, "Rel"},
      {"release: untyped gives an empty name", {"", std::nullopt, std::nullopt}, true, ""},
      {"update: untyped keeps", {kKeepCurrentValue, std::nullopt, std::nullopt}, false, "Old"},
      {"update: the same name", {kKeepCurrentValue, "Old", std::nullopt}, false, "Old"},
      {"update: another name", {kKeepCurrentValue, "New", std::nullopt}, false, "New"},
      {"update: empty is a value", {kKeepCurrentValue, "", std::nullopt}, false, ""},
  };
  for (const auto& c : cases) {
    cli::Command cmd("release");
    defineFlags(cmd, c.flags, false);
    vnapiv1::VNReleaseImage r;
    r.Name = "Old";
    r.Version = "2.0";
    r.DistributionID = UUID::parse("22222222-2222-4222-8222-111111111111").value();
    ASSERT_FALSE(prepareRelImageStruct(cmd, r, c.creation)) << c.what;
    EXPECT_EQ(r.Name, c.wantName) << c.what;
    EXPECT_EQ(r.Version, "2.0") << c.what;
    EXPECT_EQ(r.DistributionID.toString(), "22222222-2222-4222-8222-111111111111") << c.what;
  }
}

TEST(ReleaseRecords, ACommandWithoutTheFlagsIsAnErrorAndChangesNothing) {
  cli::Command bare("bare");
  vnapiv1::VNReleaseImage img;
  img.Name = "Old";
  EXPECT_TRUE(prepareRelImageStruct(bare, img, true));
  EXPECT_EQ(img.Name, "Old");

  // The name alone is not enough for a released project: nothing is copied.
  cli::Command half("half");
  half.flags().String("name", "n", "", "name");
  ASSERT_FALSE(half.flags().set("name", "New"));
  vnapiv1::VNReleaseProject prj;
  prj.Name = "Old";
  EXPECT_TRUE(prepareRelProjectStruct(half, prj, true));
  EXPECT_EQ(prj.Name, "Old");
}

}  // namespace
}  // namespace vn::cmd
