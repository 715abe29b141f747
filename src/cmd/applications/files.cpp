// The packaging files of an application's branch and the routines the other families share.
#include "cmd/applications/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>

#include "cmd/applications/applications.h"
#include "cmd/display_helpers.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "core/strings.h"
#include "printer/printer.h"
#include "utils/archive.h"
#include "utils/fd.h"
#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Both members are references, so a Tools value owns nothing and must be used only while the run's
// client and printer exist.
struct Tools {
  bckapi::VNBCKAPI& api;
  printer::VNPrinter& out;
};

// The factory client and the printer of the run, for the routines other families call too.
Result<Tools> tools() {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  auto out = cliPrinter();
  if (!out) return fail(out.error());
  return Tools{**api, **out};
}

// Gives the last component of a path, ignoring trailing slashes: "dir/a.spec" gives "a.spec" and
// "dir/sub/" gives "sub". The loop keeps at least one character, so "/" stays as it is there and
// then gives an empty name, as does an empty path.
std::string baseName(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The process's umask, read without changing it where the system tells it (/proc), since
// setting it back and forth would race with any thread creating a file meanwhile.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value follows the six characters of "Umask:" and is octal. strtoul skips the blank
    // before the digits, so a line holding 0022 gives 022.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  // Without that line, the mask can only be learned by setting another one. The old value is put
  // back at once, but for that moment the whole process runs with 022.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// Adds the execute bits to a file just downloaded, without following a link put in its place.
Error markExecutable(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path turns out to be a FIFO. The
  // mode is then read and changed through this one descriptor, so both steps act on the same file
  // even if the path is replaced in between.
  utils::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return Error::make("chmod {}: {}", path, sysErrorText(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Error::make("chmod {}: {}", path, sysErrorText(errno));
  // st_mode also carries the file type, and the 07777 mask leaves only the permission and special
  // bits to compute from.
  if (::fchmod(fd.fd, executableMode(st.st_mode & 07777, currentUmask())) != 0)
    return Error::make("chmod {}: {}", path, sysErrorText(errno));
  return {};
}

Result<std::string> branchFlag(Ctx& x) { return x.text("branch"); }

}  // namespace

// Adds execute bits for owner, group and others except those the umask withholds, and removes none
// already set. With umask 022, 0644 becomes 0755; with umask 077, 0600 becomes 0700, since 0111 &
// ~077 leaves only 0100.
mode_t executableMode(mode_t current, mode_t umask) { return (current | (0111 & ~umask)) & 07777; }

// The application's ID is part of the name, so archives of different applications saved in the
// same directory don't collide.
std::string gitpkgArchiveName(const UUID& application) { return "app_" + application.toString() + ".tar.gz"; }

// ---- Shared routines ---------------------------------------------------------------------------

Result<bool> doesBranchExistForApp(const std::string& branch, const UUID& application) {
  // An empty name means that no branch was asked for. It is accepted without a request, so true
  // here doesn't prove that a named branch exists.
  if (branch.empty()) return true;
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  VNBranchList list;
  if (Error e = (*api)->ApplicationGetBranchesList(application.toString(), list)) return fail(e);
  for (const auto& b : list.ListBranches)
    if (b.Name == branch) return true;
  return false;
}

// Checks the branch and every path first, then sends all files in one request, then sets the
// execute bits with one request per file. Nothing is uploaded if any path is refused. An empty
// list succeeds without contacting the factory, and so without checking the branch.
Error uploadFileUtility(const std::vector<std::string>& paths, const std::string& branch, const UUID& application) {
  if (paths.empty()) return {};
  auto t = tools();
  if (!t) return t.error();
  auto exists = doesBranchExistForApp(branch, application);
  if (!exists) return exists.error();
  if (!*exists) return Error::make("the branch named '{}' does not exist in the factory", branch);

  std::vector<std::string> names;
  std::vector<std::string> executables;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted and judged by its
    // target's type and mode.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Error::make("the specified file does not exist: {}", path);
      return Error::make("stat {}: {}", path, sysErrorText(errno));
    }
    // A directory or a FIFO would fail (or hang) half-way through the request.
    if (!S_ISREG(st.st_mode)) return Error::make("the specified path is not a regular file: {}", path);
    // The check is on what the factory will see: "a/app.spec" and "b/app.spec" are different files
    // here but the same name there.
    std::string name = baseName(path);
    // The factory only gets base names: two of them alike would overwrite each other there.
    if (!seen.insert(name).second) return Error::make("several files are named '{}': only base names are sent", name);
    names.push_back(name);
    // One execute bit is enough, whoever it is for: 0744 & 0111 is 0100, so the file is listed,
    // while 0644 & 0111 is 0 and it is not. The list holds base names because the later requests
    // address the uploaded files.
    if (st.st_mode & 0111) executables.push_back(name);
  }

  t->out.CustomColorPrint("RESET", fmt::format("Uploading {} ", displayText(join(names, ", "))));
  t->out.ForceFlush();
  // The upload call needs somewhere to put its answer, but nothing here reads it.
  VNApplicationFull reply;
  if (Error e = t->api.ApplicationUploadFiles(application.toString(), branch, paths, reply))
    return stepResult(t->out, e);

  if (!executables.empty()) {
    t->out.CustomColorPrint(
        "RESET", fmt::format("Making the following files executables: {} ", displayText(join(executables, ", "))));
    t->out.ForceFlush();
    // The first failure ends the loop. The files are already uploaded by then and the bits set so
    // far remain, because nothing here undoes them.
    for (const auto& name : executables) {
      if (Error e = t->api.ApplicationMakeFileExec(application.toString(), branch, name, true))
        return stepResult(t->out, e);
    }
  }
  stepOK(t->out);
  return {};
}

// Fetches the named files one by one. A failed download is remembered and the next name is still
// tried, but a failure to read a file's record or to change its mode returns at once and leaves
// the remaining names untouched.
Error downloadSomeGitPkgsAppFiles(const std::string& dir, const std::string& branch,
                                  const std::vector<std::string>& names, bool progress, const UUID& application) {
  auto t = tools();
  if (!t) return t.error();
  const std::string app = application.toString();
  bool failed = false;
  for (const auto& name : names) {
    if (progress) {
      t->out.CustomColorPrint("RESET", fmt::format("Downloading {} ", displayText(name)));
      t->out.ForceFlush();
    }
    Error download = t->api.ApplicationDownloadFile(app, branch, dir, name);
    if (download) {
      failed = true;
      if (progress) t->out.CustomColorPrint("RED", "[KO]\n");
    }
    // The record is what tells whether the file is executable. It is requested even after a failed
    // download, so an error here takes the place of the general message at the end.
    VNFile record;
    if (Error e = t->api.ApplicationGetVNFileStruct(app, branch, name, record)) return e;
    // Only a file that arrived is made executable: after a failed download the path holds the
    // old copy or nothing.
    if (!download && record.Executable) {
      // The local path is built from the name in the record, not from the argument. An empty dir
      // means the current directory, so no slash is put in front: that would point at the
      // filesystem root.
      if (Error e = markExecutable(dir.empty() ? record.Name : dir + "/" + record.Name)) return e;
    }
    if (progress && !download) stepOK(t->out);
  }
  if (failed) return Error("at least one file download fails");
  return {};
}

// Gets the whole branch as one archive, unpacks it in the target directory and then deletes it. If
// the extraction fails, the function returns before the deletion and the archive stays on disk.
Error downloadAllGitPkgsAppFiles(const std::string& dir, const std::string& branch, const UUID& application) {
  auto api = factoryAPI();
  if (!api) return api.error();
  const std::string name = gitpkgArchiveName(application);
  if (Error e = (*api)->ApplicationDownloadGitpkgArchive(application.toString(), branch, dir, name)) return e;
  // The download receives dir as given, but a local path needs a directory before the slash. With
  // an empty dir the archive is looked for as "./app_<ID>.tar.gz".
  const std::string target = dir.empty() ? "." : dir;
  const std::string archive = target + "/" + name;
  if (Error e = utils::ExtractTarGz(archive, target, &state().cliLogger)) return e;
  return utils::RemoveFileIfExists(archive);
}

// Turns the directory flag into a path that exists. The sanitized path is both the one created and
// the one returned, so callers should use the result rather than read the flag again.
Result<std::string> manageDownloadDir(cli::Command& c) {
  auto dir = c.flags().getString("directory");
  if (!dir) {
    logFlagError("directory");
    return fail(dir.error());
  }
  auto abs = utils::SanitizePath(*dir);
  if (!abs) return fail(abs.error());
  if (Error e = utils::CreateDirIfNotExists(*abs, false)) return fail(e);
  return *abs;
}

// ---- Handlers ----------------------------------------------------------------------------------

Error uploadFilesApplication(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "----- File(s) Upload requested by user ----");
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  // The first argument names the application and the rest are paths. The min keeps the start
  // iterator within the vector when there are no arguments, since begin() + 1 would then be out of
  // range. With no path left, the upload routine returns success.
  std::vector<std::string> paths(x.args.begin() + std::min<size_t>(1, x.args.size()), x.args.end());
  return uploadFileUtility(paths, *branch, app->ID);
}

Error listApplicationFiles(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  auto hidden = x.flag("show-hidden-directory");
  if (!hidden) return hidden.error();

  const std::string id = app->ID.toString();
  printer::PrintPagesParam<ListPage<VNFile>> param;
  param.Verbose = *verbose;
  // This must match displayFilesList, which writes exactly one line per file in both its short and
  // verbose forms.
  param.NbLinesPerObj = 1;
  // Fetches one page on demand. It captures this function's locals by reference, which is valid
  // because the printing call below is made while they are still alive.
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNFile>>> {
    x.out.ForceFlush();
    VNFileListApi reply;
    if (Error e = x.factory().ApplicationGetListFilesPerPage(id, *branch, *hidden, page, perPage, reply))
      return fail(e);
    printer::Page<ListPage<VNFile>> got;
    // The paging figures come from the reply rather than from the requested page and perPage, so
    // the printer works with what the factory says it returned.
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(reply.Data);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNFile>& p, bool v, printer::TabWriter& w) {
    return displayFilesList(p.items, v, w);
  };
  // The list has no header line: a screen holds two lines more than a list with one.
  return x.out.InteractivelyPrintPages(param, true);
}

Error removeFilesApplication(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  x.out.CustomColorPrintLn("RESET", "----- File(s) Removing requested by user ----");
  auto& log = x.st().cliLogger;
  bool failed = false;
  // Index 0 is the application, so the files start at 1. Each is removed by its own request, and a
  // failure doesn't stop the loop.
  for (size_t i = 1; i < x.args.size(); ++i) {
    const std::string& path = x.args[i];
    // Protected paths are skipped with a warning and don't count as failures: a run given nothing
    // else sends no removal request and ends in success.
    if (path.size() > 8 && path.rfind(".velnora/", 0) == 0) {
      log.warnf("ignoring deletion of '{}' file, the files under '.velnora/' directory cannot be deleted\n", path);
      continue;
    }
    x.out.CustomColorPrint("RESET", fmt::format("Removing {} ", displayText(path)));
    x.out.ForceFlush();
    if (Error e = x.factory().ApplicationRemoveFile(app->ID.toString(), *branch, path)) {
      x.out.CustomColorPrint("RED", "[KO]\n");
      log.errorf("error when removing {}: {}", path, e.message());
      failed = true;
      continue;
    }
    stepOK(x.out);
  }
  // The others were still removed, but a run that left a file behind is no success.
  if (failed) return Error("at least one error appeared during the removal(s)");
  return {};
}

Error downloadFilesApplication(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  auto dir = x.text("directory");
  if (!dir) return dir.error();
  x.out.CustomColorPrintLn("RESET", "----- File(s) Download requested by user ----");
  // The application alone means the whole branch, fetched as an archive. Any further argument
  // selects single files: with "app a b", size is 3 and names holds a and b.
  if (x.args.size() > 1) {
    std::vector<std::string> names(x.args.begin() + 1, x.args.end());
    return downloadSomeGitPkgsAppFiles(*dir, *branch, names, true, app->ID);
  }
  x.out.CustomColorPrint("RESET", "Downloading all files at once ");
  x.out.ForceFlush();
  return stepResult(x.out, downloadAllGitPkgsAppFiles(*dir, *branch, app->ID));
}

// Expects the application, the source and the destination in that order. The arguments and the
// branch are all read before the move request, so a missing one changes nothing in the factory.
Error moveFilesApplication(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto source = getNThArg(2, x.args, "no source given in the 'move file' command",
                          "a source value is mandatory for the move command, please provide one");
  if (!source) return source.error();
  auto destination = getNThArg(3, x.args, "no destination given in the 'move file' command",
                               "a destination value is mandatory for the move command, please provide one");
  if (!destination) return destination.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  x.out.CustomColorPrintLn("RESET", "----- File move requested by user ----");
  x.st().cliLogger.debugf("moving file from '{}' to '{}'\n", *source, *destination);
  if (Error e = x.factory().ApplicationMoveFile(app->ID.toString(), *branch, *source, *destination)) return e;
  return x.out.CustomColorPrintLn("GREEN", "DONE");
}

Error execFilesApplication(Ctx& x) {
  auto app = genericGetAppFromArgs(x.cmd, x.args, false);
  if (!app) return app.error();
  auto file = getNThArg(2, x.args, "no file given in the 'executable' command",
                        "a filename is mandatory for the 'executable' command, please provide one");
  if (!file) return file.error();
  auto branch = branchFlag(x);
  if (!branch) return branch.error();
  auto directive =
      getNThArg(3, x.args, "no enable/disable directive given in the 'executable' command",
                "a directive is mandatory for the 'executable' command, please add 'enable' or 'disable' to your "
                "command");
  if (!directive) return directive.error();
  // The comparison is exact, so "Enable" is refused. Having only two accepted words is what lets
  // the next line treat anything other than "enable" as a request to disable.
  if (*directive != "enable" && *directive != "disable")
    return Error("unsupported directive for 'applications files executable' command, please use 'enable' or 'disable'");
  const bool enable = *directive == "enable";
  x.out.CustomColorPrintLn("RESET",
                           enable ? "----- Enable file executable bit ----" : "----- Disable file executable bit ----");
  x.st().cliLogger.debugf("Set executable bit of '{}' to '{}'\n", *file, enable);
  if (Error e = x.factory().ApplicationMakeFileExec(app->ID.toString(), *branch, *file, enable)) return e;
  return x.out.CustomColorPrintLn("GREEN", "DONE");
}

// ---- Display -----------------------------------------------------------------------------------

Error displayFilesList(const List<VNFile>& page, bool verbose, printer::TabWriter& w) {
  // Writes one line per file and nothing for an empty page. In verbose form, tabs separate the
  // name, the size and the executable mark for the tab writer.
  for (const auto& f : page) {
    if (!verbose) {
      w.println(displayText(f.Name));
    } else if (f.Executable) {
      w.printf("{}\t({} bytes)\t[executable]\n", displayText(f.Name), f.Size);
    } else {
      w.printf("{}\t({} bytes)\n", displayText(f.Name), f.Size);
    }
  }
  return {};
}

}  // namespace vn::cmd
