// `images localbuild`: an image of the factory built by zorvik inside the local-builder agent,
// in a directory of the host packages tree that the agent sees under its own build root.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "cmd/display_helpers.h"
#include "cmd/images/images.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/relay.h"
#include "cmd/local/workspace.h"
#include "cmd/local/zorvik.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/files.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

constexpr char kBuildDirPrefix[] = "image_localbuild_";

// The slug becomes a directory name under the packages root and a file name in the agent: a
// slug such as ".." or "a/b" would make the build remove or write outside its own directory.
Error checkSlug(const VNImageFull& image) { return checkPathElement("image slug", image.Slug); }

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> getFullGitpkgsDirPath() {
  auto root = getCustomBuildsDirs("pkgsdir");
  if (!root) return fail(root.error());
  auto abs = utils::SanitizePath(*root);
  if (!abs) return fail(abs.error());
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0) return failf("stat {}: {}", *abs, sysErrorText(errno));
  return *abs;
}

Result<std::string> checkImageParametersForBuild(const VNImageFull& image, const std::string& localKickstart) {
  if (image.Slug.empty() || image.DistributionID.isNil() || image.Architecture.empty() || image.InstallTreeURL.empty())
    return fail(
        "one of the following element is missing in the image definition: alias, distribution, architecture or "
        "install tree URL");
  if (Error e = checkSlug(image)) return fail(e);
  if (localKickstart.empty()) {
    if (image.KickURL.empty() || image.KickstartRelPath.empty())
      return fail(
          "not enough information about kickstart: either use the \"local-kickstart\" flag or fill the kickstart URL "
          "and name in the image object");
    return std::string();
  }
  auto path = utils::SanitizePath(localKickstart);
  if (!path) return fail(path.error());
  if (!fileExists(*path)) return fail("the local kickstart file specified does not exists");
  return *path;
}

Result<std::string> setUpLocalImageBuildDir(const VNImageFull& image, const std::string& localKickstart) {
  if (Error e = checkSlug(image)) return fail(e);
  auto root = getFullGitpkgsDirPath();
  if (!root) return fail(root.error());
  const std::string dir = utils::cleanPath(*root + "/" + kBuildDirPrefix + image.Slug);
  // A kickstart kept in the directory from an earlier run would go with it: read it first.
  std::optional<std::string> kickstart;
  if (!localKickstart.empty() && isPathInside(utils::cleanPath(localKickstart), dir)) {
    auto text = utils::readFileText(localKickstart);
    if (!text) return fail(text.error());
    kickstart = std::move(*text);
  }
  // Links inside the directory (or the directory itself being one) are removed, never followed.
  if (Error e = utils::CreateDirIfNotExists(dir, true)) return fail(e);
  if (!localKickstart.empty()) {
    const std::string copy = dir + "/" + baseName(localKickstart);
    Error e = kickstart ? utils::WriteToFile(copy, *kickstart) : utils::CopyFile(localKickstart, copy);
    if (e) return fail(e);
  }
  return dir;
}

std::string localImageBuildCmdLine(const VNImageFull& image, const std::string& agentBuildDir,
                                   const std::string& kickstartName, long long size) {
  // Every value from the image record goes in as one shell word: the agent runs the line
  // through a shell, and a URL holding "&" or "$(" must reach zorvik, not be run.
  std::string line = "zorvik -v localimagebuild";
  auto add = [&](std::string_view flag, const std::string& value) {
    line += fmt::format(" {} {}", flag, shellQuoteIfNeeded(value));
  };
  add("--name", image.Slug);
  line += " --distname Velnora --distver 1";
  add("--arch", image.Architecture);
  add("--inst_tree", image.InstallTreeURL);
  if (!image.KickURL.empty()) add("--ksurl", replaceAll(image.KickURL, "?#", "?.#"));
  add("--kickstart", kickstartName.empty() ? image.KickstartRelPath : agentBuildDir + "/" + kickstartName);
  if (size > 0) line += fmt::format(" --size {}", size);
  return line;
}

Error runLocalImageBuild(const VNImageFull& image, const std::string& hostBuildDir, const std::string& kickstartName,
                         long long size) {
  auto root = getFullGitpkgsDirPath();
  if (!root) return root.error();
  auto agentDir = mapIntoAgent(hostBuildDir, *root, getLclBldGitpkgsDir());
  if (!agentDir) return Error::make("the directory {} is not located in {}", hostBuildDir, *root);
  auto term = printer::getTerminalSize(STDOUT_FILENO);
  if (!term) return term.error();
  ladapi::VNLADExecCmdStruct cmd;
  cmd.WinSizeRows = term->height;
  cmd.WinSizeCol = term->width;
  cmd.WorkingDir = *agentDir;
  cmd.CmdLine = localImageBuildCmdLine(image, *agentDir, kickstartName, size);
  auto ticket = startExecInAgent(cmd);
  if (!ticket) return ticket.error();
  return listenStdoutErrAndIn(*ticket);
}

Error localBuildImage(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "\n-- Local build of an image requested by user --\n");
  auto image = genericGetImgFromArgs(x.args, false);
  if (!image) return image.error();
  auto localKs = x.text("local-kickstart");
  if (!localKs) return localKs.error();
  auto size = x.number("size");
  if (!size) return size.error();

  // A refusal reaches the terminal before its error line does.
  auto mark = [&](const Error& e) {
    if (e) {
      x.out.CustomColorPrint("RED", "[KO]\n");
      x.out.ForceFlush();
    } else {
      x.out.CustomColorPrint("GREEN", "[OK]\n");
    }
  };
  x.out.CustomColorPrint("RESET", "Checking that all needed parameters are set...\t");
  auto kickstart = checkImageParametersForBuild(*image, *localKs);
  mark(kickstart ? Error() : kickstart.error());
  if (!kickstart) return kickstart.error();

  x.out.CustomColorPrint("RESET", "Checking and preparing the directory for image build...\t");
  auto dir = setUpLocalImageBuildDir(*image, *kickstart);
  mark(dir ? Error() : dir.error());
  if (!dir) return dir.error();

  const std::string ksName = kickstart->empty() ? std::string() : baseName(*kickstart);
  x.out.CustomColorPrintLn("RESET", "");
  x.out.CustomColorPrintF("RESET", "\"Image build\" directory set-up: \t{}\n", *dir);
  if (!ksName.empty())
    x.out.CustomColorPrintF("CYAN", "\nYour local kickstart file ({}) has been copied to: \t{}\n", ksName,
                            *dir + "/" + ksName);
  x.out.CustomColorPrintLn("PURPLE", "\nIMAGE BUILD LOGS >>>");
  x.out.ForceFlush();

  Error result = runLocalImageBuild(*image, *dir, ksName, *size);

  x.out.CustomColorPrintLn("PURPLE", "<<< IMAGE BUILD LOGS\n");
  if (result) {
    x.out.CustomColorPrintLn("RED", "Oups... An error appeared while building your image");
  } else {
    x.out.CustomColorPrintF(
        "GREEN", "Congratulations! Your image build seems to be successful!\nImage available in: {}\n", *dir);
    x.out.CustomColorPrintLn("RESET", "");
  }
  x.out.ForceFlush();

  // The disk image zorvik leaves in the agent is removed whatever the outcome.
  const std::string cleanup = "rm -f " + shellQuoteIfNeeded(fmt::format("/home/devel/.oz/images/{}.dsk", image->Slug));
  if (auto [out, err] = execInLocalBuilderStatic(cleanup, ""); err)
    x.st().cliLogger.errorf("a problem appeared while deleting the '.dsk' file in the local-builder: {}",
                            err.message());
  return result;
}

}  // namespace vn::cmd
