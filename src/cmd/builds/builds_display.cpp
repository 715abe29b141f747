// How builds look on the console: a table row, the short block of one build and the verbose
// block (with the subtasks and their files when one build is shown). Every factory text goes
// through displayText, so that it can neither split the columns nor drive the terminal.
#include <string_view>

#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "core/ascii.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

const char* const kListHeader = "ID\t Status";
const char* const kSeparator = "-----------------------------------------";  // 41 dashes

// A file of a subtask's results: the task's base address, its trailing slashes cut, and the name.
std::string fileAddress(const std::string& baseURL, const std::string& name) {
  std::string_view base = baseURL;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return displayText(std::string(base) + "/" + name);
}

void printFiles(const char* heading, const List<std::string>& files, const std::string& baseURL,
                printer::TabWriter& w) {
  if (files.empty()) return;
  w.println(heading);
  for (const auto& f : files) w.println(" ", fileAddress(baseURL, f));
}

void printErrorPart(const VNBuildFull& b, printer::TabWriter& w) {
  if (b.Task.Error.FaultString.empty()) return;
  w.println();
  w.println("Error code:\t", b.Task.Error.FaultCode);
  w.println("Error message:\t", displayText(b.Task.Error.FaultString));
}

}  // namespace

std::string buildTypeLabel(const std::string& buildType) {
  if (buildType == "build-app") return "application build/cross-build";
  if (buildType == "build-srpm") return "application SRPM build";
  if (buildType == "check-deps") return "application dependencies check";
  if (buildType == "build-image") return "image build";
  return "unknown";
}

Error printOneBuild(const VNBuildFull& b, bool verbose, bool single, printer::TabWriter& w) {
  if (!verbose && !single) return w.println(displayText(b.ID), "\t", displayText(b.Status));
  if (!verbose) {
    w.println("Build ID:\t", displayText(b.ID));
    w.println("Status:\t", displayText(b.Status));
    w.println();
    for (const auto& s : b.Task.Subtasks)
      w.printf("Subtask {} status:\t{}\n", displayText(s.Label), displayText(s.State));
    printErrorPart(b, w);
    return {};
  }
  w.println("Build ID:\t", displayText(b.ID));
  w.println("Build type:\t", buildTypeLabel(b.BuildType));
  if (b.BuildType != "build-image") {
    const bool bot = toLowerAscii(b.UserLauncherPseudo).find("bot-builder") != std::string::npos;
    w.println("Auto-rebuild:\t", bot ? "true" : "false");
  }
  if (b.Parent.ApplicationID.isNil()) {
    w.println("Image ID: \t", b.Parent.ImageID.toString());
    w.println("Image slug: \t", displayText(b.Parent.ImageSlug));
  } else {
    w.println("Application ID:\t", b.Parent.ApplicationID.toString());
    w.println("Application slug:\t", displayText(b.Parent.ApplicationSlug));
    w.println("Environment:\t", displayText(b.Parent.EnvName));
  }
  w.println("Distribution:\t", displayText(b.DistributionSlug));
  w.println("Built by: \t", displayText(b.UserLauncherPseudo));
  w.println("Status:\t", displayText(b.Status));
  w.println("Comment:\t", b.Comment.empty() ? std::string("[Not set]") : displayText(b.Comment));
  if (b.BuildType == "build-app") w.println("SRPM build ID:\t", b.Parent.BuildSrpmID);
  if (!single) return {};
  for (const auto& s : b.Task.Subtasks) {
    w.println();
    w.println("Subtask:\t", displayText(s.Label));
    w.println("Subtask state:\t", displayText(s.State));
    w.println("Subtask method:\t", displayText(s.Method));
    w.println("Subtask method description:\t", displayText(s.MethodName));
    printFiles("[Log files]", s.Results.Logs, b.Task.BaseURL, w);
    printFiles("[SRPM files]", s.Results.SRPMS, b.Task.BaseURL, w);
    printFiles("[RPM files]", s.Results.RPMS, b.Task.BaseURL, w);
    printFiles("[Files]", s.Results.Files, b.Task.BaseURL, w);
  }
  printErrorPart(b, w);
  return {};
}

Error printOneBuild(const VNBuild& b, bool verbose, bool single, printer::TabWriter& w) {
  // A list entry has no task: shown as the full record with an empty one.
  VNBuildFull full;
  static_cast<VNBuild&>(full) = b;
  return printOneBuild(full, verbose, single, w);
}

Error displayBuilds(const List<VNBuild>& page, bool verbose, printer::TabWriter& w) {
  if (!verbose && !page.empty()) manageHeaderPrint(kListHeader, w);
  for (size_t i = 0; i < page.size(); ++i) {
    if (verbose && i > 0) w.println(kSeparator);
    if (Error e = printOneBuild(page[i], verbose, false, w)) return e;
  }
  return {};
}

Error displayOneBuild(const VNBuildFull& build, bool verbose, printer::TabWriter& w) {
  return printOneBuild(build, verbose, true, w);
}

}  // namespace vn::cmd
