// The environment rule of the project commands, and project rows whose factory texts hold
// control characters.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/projects/projects.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

// The parse result is dereferenced without a check, so callers have to pass a well-formed UUID.
UUID id(const char* text) { return *UUID::parse(text); }

vnapiv1::VNEnvironment env(const char* name, const char* project) {
  vnapiv1::VNEnvironment e;
  e.Name = name;
  e.ProjectID = id(project);
  return e;
}

TEST(ProjectEnvironment, TheSettingPicksTheProjectOfTheFamily) {
  const char* own = "11111111-1111-4111-8111-111111111111";
  const char* staging = "11111111-1111-4111-8111-222222222222";
  const char* prod = "11111111-1111-4111-8111-333333333333";
  vnapiv1::VNProjectFull family;
  family.ID = id(own);
  family.Slug = "alpha";
  family.MyEnvironment = env("default", own);
  // The second "staging" entry carries the id of prod, so a look-up that took the last match would
  // return a different UUID and fail the case below.
  family.Environments = std::vector<vnapiv1::VNEnvironment>{env("default", own), env("staging", staging),
                                                            env("prod", prod), env("staging", prod)};
  // Has neither an environment of its own nor a list. An empty setting still gives the project's
  // own id, while even the name "default" is an error.
  vnapiv1::VNProjectFull lonely;
  lonely.ID = id(prod);
  lonely.Slug = "lonely";

  struct Case {
    const vnapiv1::VNProjectFull* project;
    const char* setting;
    const char* want;  // nullptr: the error
    const char* error = "";
  };
  // Names must match exactly: a capital letter or a trailing space is enough for the error, which
  // quotes the setting as it was given.
  const Case cases[] = {
      {&family, "", own},
      {&family, "default", own},
      {&family, "staging", staging},  // the first entry of that name
      {&family, "prod", prod},
      {&family, "Staging", nullptr, "environment 'Staging' not found in project 'alpha'"},
      {&family, "staging ", nullptr, "environment 'staging ' not found in project 'alpha'"},
      {&lonely, "", prod},
      {&lonely, "default", nullptr, "environment 'default' not found in project 'lonely'"},
  };
  for (const auto& c : cases) {
    // The function reads the environment from the run's shared settings, not from an argument, so
    // each case writes its value there first.
    state().settings.setDefault("env", c.setting);
    auto got = getEnvPrjUUIDFromGlobalEnv(*c.project);
    if (c.want) {
      ASSERT_TRUE(got) << c.setting << ": " << got.error().message();
      EXPECT_EQ(*got, id(c.want)) << c.setting;
    } else {
      ASSERT_FALSE(got) << c.setting;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Puts the shared setting back to empty, so later tests in this program do not look for the last
  // case's environment.
  state().settings.setDefault("env", "");
}

TEST(ProjectDisplay, FactoryTextsCannotBreakTheColumnsNorDriveTheTerminal) {
  std::ostringstream out;
  printer::TabWriter w(&out);
  vnapiv1::VNProject p;
  p.ID = id("3a3a3a3a-3a3a-4a3a-8a3a-3a3a3a3a3a3a");
  p.Slug = "evil";
  // Holds a tab, an escape sequence that clears the screen, a newline and the two-byte UTF-8 form
  // of the control character U+009B. The literal is split before "1m" because a hex escape takes
  // in every hex digit that follows, so "\x9b1" would be read as one value.
  p.Name =
      "tab\there\x1b[2Jgone\nnext \xc2\x9b"
      "1m";
  p.Type = "standard";
  ASSERT_FALSE(_printOneProject(p, false, true, false, w));
  w.flush();
  // Each control character must appear as visible text, so the row stays on one line with five
  // cells. U+009B is shown by its code point, \x9b, not by its two bytes, and the empty version
  // reads "[Not set]".
  EXPECT_EQ(out.str(),
            "ID\t\t\t\t\t Slug\t Name\t\t\t\t\t Version\t Type\n"
            "3a3a3a3a-3a3a-4a3a-8a3a-3a3a3a3a3a3a \t evil \t tab\\there\\x1b[2Jgone\\nnext \\x9b1m \t [Not set] \t "
            "standard\n");
}

TEST(ProjectDisplay, TypeAndSupportedObjectsTexts) {
  struct Case {
    const char* type;
    bool apps, images, containers;
    const char* typeText;
    const char* objects;
  };
  // The type text joins the supported objects with dashes and the objects text joins them with
  // commas, both in the order applications, images, containers. With none set, the type stands
  // alone and the objects text is empty.
  const Case cases[] = {
      {"standard", true, true, false, "standard-applications-images", "applications, images"},
      {"external", false, false, false, "distro (external)", ""},
      {"external", true, false, true, "distro (external)-applications-containers", "applications, containers"},
      {"released", false, true, false, "released-images", "images"},
  };
  for (const auto& c : cases) {
    vnapiv1::VNProject p;
    p.Type = c.type;
    // Filled by position, so the three flags have to follow the order of the fields in
    // SupportedObjects.
    p.SupportedObjects = {c.apps, c.images, c.containers};
    EXPECT_EQ(projectTypeText(p), c.typeText);
    EXPECT_EQ(projectSupportedObjectsText(p), c.objects);
  }
}

}  // namespace
}  // namespace vn::cmd
