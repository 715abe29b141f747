// Use lines and help texts of the build and test commands that the applications and images
// groups both have: one set of templates, filled with each group's own words, so that the two
// groups say the same things the same way.
#pragma once

#include <string>

#include "cmd/kit.h"

namespace vn::cmd {

// The words a group fills the templates with.
struct ObjectWords {
  std::string placeholder;  // the argument: "app-ID", "img-ID"
  std::string object;       // "application", "image"
  std::string forceFlag;    // the flag that forces the argument to be read as the object: "--force-app"
  std::string group;        // the group word of the help hint: "applications", "images"
  std::string artefact;     // what a build download brings: "the built rpms", "the image archive"
};

const ObjectWords& appWords();
const ObjectWords& imageWords();

struct CommandTexts {
  std::string use;
  std::string shortHelp;
  std::string longHelp;  // empty: none
};

// `build` and `test` of the group.
CommandTexts buildTexts(const ObjectWords& w);
CommandTexts testTexts(const ObjectWords& w);
// The `builds` and `tests` sub-groups.
CommandTexts buildsGroupTexts(const ObjectWords& w);
CommandTexts testsGroupTexts(const ObjectWords& w);
// Their commands. `verb` is the command's name: "list", "get", "logs", "download", "cancel",
// "stats", "sbom", "vex" for builds; "list", "get", "logs", "cancel", "stats", "set-default-settings" for
// tests. An unknown verb gives empty texts.
CommandTexts buildsTexts(const ObjectWords& w, const std::string& verb);
CommandTexts testsTexts(const ObjectWords& w, const std::string& verb);

// Adds to parent the command whose use line and help texts are t; the rest comes from spec.
cli::Command& addWithTexts(cli::Command& parent, const CommandTexts& t, CommandSpec spec);

}  // namespace vn::cmd
