/*
 * Builds the use lines and help texts of the build and test commands from sentence templates and
 * an ObjectWords record, one for applications and one for images. The builders combine two
 * helpers, one for the argument notation and one for the closing sentences on how an ID is read,
 * so wording changes reach both groups at once. The result travels as a CommandTexts value, which
 * addWithTexts copies into a command's specification before adding it to its parent. The templates
 * write "an" before the object's word, so a further group would need a word that starts with a
 * vowel sound.
 */
#include "cmd/applications/texts.h"

#include <fmt/format.h>

namespace vn::cmd {

// The values follow the field order of ObjectWords, and since all are strings a swapped pair would
// compile unnoticed. The static is built on the first call and lasts until the program ends, so
// the returned reference can be kept.
const ObjectWords& appWords() {
  static const ObjectWords w{"app-ID", "application", "--force-app", "applications", "the built rpms"};
  return w;
}

const ObjectWords& imageWords() {
  static const ObjectWords w{"img-ID", "image", "--force-img", "images", "the image archive"};
  return w;
}

namespace {

// The two sentences every command taking either the object or a build (a test) ends with.
// `subject` is what the first case acts on, "the latest <what>" when not given.
std::string eitherOr(const ObjectWords& w, const char* what, const char* outcome, std::string subject = {}) {
  // The default suits commands that act on the build or test itself. Those that produce something
  // from it pass their own subject.
  if (subject.empty()) subject = fmt::format("the latest {}", what);
  // The arguments are numbered because several are used twice or out of order. With the
  // application words, "build" and "retrieved", the second sentence reads "In the first case the
  // latest build is retrieved.", and the flag named is '--force-app'.
  return fmt::format(
      "\nEither the {0} ID or the {1} ID can be specified. In the first case {4} is {2}.\nIf your {0} ID "
      "looks like a {1} ID (i.e. it is uniquely an integer), please use the '{3}' flag.",
      w.object, what, outcome, w.forceFlag, subject);
}

// Doubled braces print as single ones, so the application words with "build" give
// "{<app-ID>|<build-ID>}".
std::string either(const ObjectWords& w, const char* what) {
  return fmt::format("{{<{}>|<{}-ID>}}", w.placeholder, what);
}

}  // namespace

CommandTexts buildTexts(const ObjectWords& w) {
  return {fmt::format("build <{}>", w.placeholder),
          fmt::format("Start building an {} on the velnora factory", w.object),
          fmt::format("Start building an {0} on the velnora factory\nAn object \"{0}\" needs to have been created in "
                      "the backend with all the rights parameters (cf. 'vn-cli {1} add --help').",
                      w.object, w.group)};
}

// The alternative to the object is a build, not a test, because a test run starts from a build.
CommandTexts testTexts(const ObjectWords& w) {
  return {"test " + either(w, "build"), fmt::format("Start a test run for an {}", w.object),
          fmt::format("Start a test run for an {}.", w.object) + eitherOr(w, "build", "retrieved")};
}

CommandTexts buildsGroupTexts(const ObjectWords& w) {
  return {"builds", fmt::format("Group of subcommands relative to \"builds\" of an {}", w.object), ""};
}

CommandTexts testsGroupTexts(const ObjectWords& w) {
  return {"tests", fmt::format("Group of subcommands relative to \"tests\" of an {}", w.object), ""};
}

// Verbs that work on the object as a whole, "list" and "stats", show a single placeholder and have
// no long help. The others accept either ID and so end with the eitherOr sentences.
CommandTexts buildsTexts(const ObjectWords& w, const std::string& verb) {
  const std::string one = fmt::format("<{}>", w.placeholder);
  if (verb == "list") return {"list " + one, fmt::format("List all the builds of an {}", w.object), ""};
  if (verb == "get")
    return {"get " + either(w, "build"), "Get the properties of a build",
            "Get the properties of a build." + eitherOr(w, "build", "retrieved")};
  if (verb == "logs")
    return {"logs " + either(w, "build"), fmt::format("Download the {} build logs", w.object),
            fmt::format("Download the {} build logs in a directory.", w.object) + eitherOr(w, "build", "retrieved")};
  if (verb == "download")
    return {
        "download " + either(w, "build"), "Download the artefact created by the build, here: " + w.artefact,
        "Download the artefact created by the build, here: " + w.artefact + "." + eitherOr(w, "build", "retrieved")};
  if (verb == "cancel")
    return {"cancel " + either(w, "build"), "Cancel a running build",
            "Cancel a running build." + eitherOr(w, "build", "cancelled")};
  if (verb == "stats") return {"stats " + one, fmt::format("Display build statistics of the given {}", w.object), ""};
  // The explicit subject makes the sentence say that the SBOM for the latest build is generated,
  // where the default would claim it of the build.
  if (verb == "sbom")
    return {"sbom " + either(w, "build"), fmt::format("Trigger manually the generation of an {} build SBOM", w.object),
            fmt::format("Trigger manually the generation of an {} build SBOM.", w.object) +
                eitherOr(w, "build", "generated", "the SBOM for the latest build")};
  if (verb == "vex")
    return {"vex " + either(w, "build"),
            fmt::format("Trigger manually the generation of an {} build VEX report", w.object),
            fmt::format("Trigger manually the generation of an {} build VEX report.", w.object) +
                eitherOr(w, "build", "generated", "the VEX report for the latest build")};
  return {};
}

// Follows the same scheme as buildsTexts with "test" as the alternative ID. "set-default-settings"
// also takes just the object, as its values belong to the application or image and not to one
// test.
CommandTexts testsTexts(const ObjectWords& w, const std::string& verb) {
  const std::string one = fmt::format("<{}>", w.placeholder);
  if (verb == "list") return {"list " + one, fmt::format("List all the test runs done on an {}", w.object), ""};
  if (verb == "get")
    return {"get " + either(w, "test"), "Get the properties of a test",
            "Get the properties of a test." + eitherOr(w, "test", "retrieved")};
  if (verb == "logs")
    return {"logs " + either(w, "test"), fmt::format("Download the {} test logs", w.object),
            fmt::format("Download the {} test logs in a directory.", w.object) + eitherOr(w, "test", "retrieved")};
  if (verb == "cancel")
    return {"cancel " + either(w, "test"), "Cancel a test currently running",
            "Cancel a test currently running." + eitherOr(w, "test", "retrieved")};
  if (verb == "stats") return {"stats " + one, fmt::format("Display test statistics of the given {}", w.object), ""};
  if (verb == "set-default-settings")
    return {"set-default-settings " + one,
            fmt::format("Set the default values used to start testing the given {}", w.object), ""};
  return {};
}

// The three text fields of spec are overwritten, so whatever a caller puts there is lost. Since
// spec is taken by value, the caller's own copy stays untouched.
cli::Command& addWithTexts(cli::Command& parent, const CommandTexts& t, CommandSpec spec) {
  spec.use = t.use;
  spec.shortHelp = t.shortHelp;
  spec.longHelp = t.longHelp;
  return add(parent, std::move(spec));
}

}  // namespace vn::cmd
