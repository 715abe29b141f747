// `local package status`, `diff` and `commit`: a gitpkg directory compared with its checksums
// of the last fetch or commit, shown against the factory's files, and sent back to the branch.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "cmd/applications/applications.h"
#include "cmd/applications/files.h"
#include "cmd/kit.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/package_fetch.h"
#include "cmd/local/resolve.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/run.h"
#include "vnapiv1/codec_impl.h"
#include "vnxxxapi/bckapi/bck_applications.h"

namespace vn::cmd {

namespace {

bool inList(const std::vector<std::string>& l, const std::string& v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

// Looks only at the text: "a/b" has a directory part and "a" has none, whatever is on the disk.
// Callers pass names that are already cleaned or that come from the status lists.
bool hasDirPart(const std::string& rel) { return rel.find('/') != std::string::npos; }

// "a/b/c.txt" gives "c.txt"; a name without a slash comes back unchanged.
std::string baseName(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The error_code form turns a working directory that cannot be read, for instance one that was
// removed, into an Error instead of an exception.
Result<std::string> workingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return failf("getwd: {}", sysErrorText(ec.value()));
  return p.string();
}

// The words of diff and commit. Inside a gitpkg directory a name recorded in md5sum.json is a
// file even once deleted from the disk, and any word after the application identifier must be
// a file: a mistyped name stops the command instead of widening it to every change.
Result<LocalWords> splitWords(const std::vector<std::string>& args) {
  auto words = filterLocalFilesFromArgs(args);
  if (!words) return fail(words.error());
  auto cwd = workingDir();
  if (!cwd) return fail(cwd.error());
  auto inside = checkIfInLocalBuildDir(*cwd, true, false);
  if (!inside) return fail(inside.error());
  // Outside a gitpkg directory there is no md5sum.json to consult, so the first split is final and
  // the number of identifiers is not checked here.
  if (!*inside) return words;

  std::set<std::string> recorded;
  const std::string sums = *cwd + "/" + kWorkspaceDir + "/" + kMd5SumFile;
  struct stat st {};
  // Without md5sum.json the set stays empty and only the identifier count is enforced below. A
  // file that exists but cannot be read or parsed stops the command.
  if (::stat(sums.c_str(), &st) == 0) {
    auto text = utils::readStateFile(sums);
    if (!text) return fail(text.error());
    vnapiv1::Map<std::string, std::string> keys;
    if (Error e = vnapiv1::fromJsonText(*text, keys)) return fail(e);
    for (const auto& [k, v] : keys) recorded.insert(k);
  }
  LocalWords out;
  out.files = words->files;
  // With "old.patch" recorded but deleted from the disk, the leftover words "myapp old.patch typo"
  // give the identifier "myapp" and the file "old.patch", then fail on "typo", because the
  // identifier place is already taken.
  for (const auto& w : words->identifiers) {
    if (recorded.contains(utils::cleanPath(w))) {
      // The lookup uses the cleaned name, but the word is kept as typed: the reordering below
      // compares it with the raw arguments, and the callers clean the names afterwards.
      out.files.push_back(w);
    } else if (out.identifiers.empty()) {
      out.identifiers.push_back(w);
    } else {
      return failf("the file '{}' is not part of the application's gitpkg", w);
    }
  }
  // Keep the order the user typed.
  std::vector<std::string> ordered;
  // Walking the arguments restores their order, since recorded names were appended after the files
  // found first. Repeats are dropped by exact text, so "a" and "./a" both stay at this point.
  for (const auto& a : args)
    if (inList(out.files, a) && !inList(ordered, a)) ordered.push_back(a);
  out.files = std::move(ordered);
  return out;
}

// The status lists are searched by exact text, so names typed by the user must be brought to one
// spelling before inList can match them.
std::vector<std::string> cleaned(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(utils::cleanPath(f));
  return out;
}

Result<std::string> gitpkgDirOf(const LocalContext& ctx) {
  auto sub = packageSubPath(ctx.app);
  if (!sub) return fail(sub.error());
  return utils::cleanPath(ctx.packages + "/" + *sub);
}

// Removes the scratch directory whatever way the command ends.
struct ScratchDir {
  // Stays empty until the directory has been created, so that an earlier return removes nothing.
  std::string path;
  ~ScratchDir() {
    if (path.empty()) return;
    // A destructor must not throw, hence the error_code form. A failed removal is logged and
    // leaves the command's own result as it was.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) state().cliLogger.errorf("cannot remove '{}': {}", path, sysErrorText(ec.value()));
  }
};

}  // namespace

// Local changes are not a failure: the command returns an error only when the application, its
// stored configuration or the comparison itself could not be obtained.
Error packageStatus(Ctx& x) {
  auto& out = x.out;
  out.CustomColorPrintLn("RESET", "\n-- Content status requested by user --\n");
  auto ctx = getLocalContext(x, x.args, false, true, false);
  if (!ctx) return ctx.error();
  auto dir = gitpkgDirOf(*ctx);
  if (!dir) return dir.error();
  auto stored = getLocalBuildConfig(*dir, false);
  if (!stored) return stored.error();
  if (!stored->cfg.Branch.empty()) {
    out.CustomColorPrintLn("RESET");
    out.CustomColorPrintF("RESET", "On branch {}\n", stored->cfg.Branch);
  }
  out.CustomColorPrintLn("RESET");
  out.CustomColorPrintLn("RESET", "Status:");
  auto status = checkGitpkgsStatus(*dir, true, false);
  out.CustomColorPrintLn("RESET");
  return status ? Error{} : status.error();
}

// Runs the system's diff once per file, with the factory's version as the old side and the local
// file as the new one. Factory copies go to a scratch directory inside the package's workspace,
// which disappears on every return after its creation.
Error packageDiff(Ctx& x) {
  auto& out = x.out;
  auto& logger = x.st().cliLogger;
  if (utils::RunCmdInDirectory("/tmp/", "diff", {"--version"}).err)
    return Error("please install 'diffutils' package to be able to run the 'vn-cli local package diff' command");
  auto words = splitWords(x.args);
  if (!words) return words.error();
  // Only the identifiers take part in finding the application; the file names are held back until
  // its changes are known.
  auto ctx = getLocalContext(x, words->identifiers, false, false, true, genericGetAppFromArgs);
  if (!ctx) return ctx.error();
  auto dir = gitpkgDirOf(*ctx);
  if (!dir) return dir.error();
  auto status = checkGitpkgsStatus(*dir, false, false);
  if (!status) return status.error();
  // A clean package ends here without output, even when files were named, before any scratch
  // directory exists or anything is downloaded.
  if (status->clean) return {};
  auto stored = getLocalBuildConfig(*dir, false);
  if (!stored) return stored.error();
  const std::string& branch = stored->cfg.Branch;

  // Kept relative because diff runs inside the package directory, which also gives short paths in
  // its headers. Creation and removal use the same place under the absolute *dir.
  const std::string scratchRel = std::string(kWorkspaceDir) + "/" + kOriginFilesDir;
  // The scratch directory is removed with its content: its parent must be the package's own
  // workspace, not a link to somewhere else.
  auto sub = packageSubPath(ctx->app);
  if (!sub) return sub.error();
  // This must come before the creation and before scratch.path is set: otherwise a linked
  // workspace would have a directory created, then deleted, at the link's target.
  if (Error e = checkResolvesTo(*dir + "/" + kWorkspaceDir, ctx->packages, *sub + "/" + kWorkspaceDir)) return e;
  ScratchDir scratch;
  if (Error e = utils::CreateDirIfNotExists(*dir + "/" + scratchRel, true)) return e;
  scratch.path = *dir + "/" + scratchRel;

  auto noColor = x.flag("no-color");
  if (!noColor) return noColor.error();

  std::vector<std::string> files = cleaned(words->files);
  // Without names the diff covers each change, in the order added, modified, deleted.
  if (files.empty()) {
    files = status->added;
    files.insert(files.end(), status->modified.begin(), status->modified.end());
    files.insert(files.end(), status->deleted.begin(), status->deleted.end());
  }
  // diff reads a name beginning with "-" as an option.
  auto operand = [](const std::string& f) { return f.starts_with("-") ? "./" + f : f; };

  // The diffs go straight to the printer's underlying stream, so text still buffered in the
  // printer has to leave first to keep the order.
  out.ForceFlush();
  std::ostream& sink = out.Writer.output();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    // A name in a sub-directory is skipped with a warning and the others are still shown, whereas
    // commit refuses such a file.
    if (hasDirPart(f)) {
      logger.warnf("Ignoring '{}': files cannot be in sub-directories", f);
      continue;
    }
    std::string oldSide, newSide;
    // An added file has no factory version, so it is compared with /dev/null and appears entirely
    // as new lines.
    if (inList(status->added, f)) {
      oldSide = "/dev/null";
      newSide = operand(f);
    } else if (inList(status->deleted, f) || inList(status->modified, f)) {
      // The factory copy is fetched only when its turn comes. For a modified "spec" both sides are
      // real files; for a deleted one the new side is /dev/null and the whole content shows as
      // removed. A failed download ends the command.
      if (Error e = downloadSomeGitPkgsAppFiles(scratch.path, branch, {f}, false, ctx->app.ID)) return e;
      oldSide = scratchRel + "/" + f;
      newSide = inList(status->deleted, f) ? "/dev/null" : operand(f);
    } else {
      // A named file that has not changed is passed over silently.
      continue;
    }
    // The output is captured rather than written to a terminal by diff itself, so colours have to
    // be forced on.
    std::vector<std::string> args{*noColor ? "--color=never" : "--color=always", "-u", oldSide, newSide};
    logger.infof("diff command executed: 'diff {} {} {} {}'\n", args[0], args[1], args[2], args[3]);
    auto r = utils::RunCmdInDirectory(*dir, "diff", args);
    // diff exits with 1 when the files differ, which is the expected case here; higher statuses
    // and a failure to run it are real errors.
    if (r.err && r.err.message() != "exit status 1") return r.err;
    sink << r.output;
    if (i + 1 < files.size()) sink << '\n';
    sink.flush();
  }
  return {};
}

// Sends the uploads first, then the removals, and rewrites the checksums last. A step that fails
// returns before that rewrite, so the old checksums remain the reference for the next comparison;
// what was already sent to the branch is not taken back.
Error packageCommit(Ctx& x) {
  auto& out = x.out;
  out.CustomColorPrintLn("RESET", "\n-- Commit requested by user --\n");
  auto words = splitWords(x.args);
  if (!words) return words.error();
  auto ctx = getLocalContext(x, words->identifiers, false, false, false, genericGetAppFromArgs);
  if (!ctx) return ctx.error();
  auto dir = gitpkgDirOf(*ctx);
  if (!dir) return dir.error();

  out.CustomColorPrintLn("RESET");
  out.CustomColorPrintLn("RESET", "Status:");
  auto status = checkGitpkgsStatus(*dir, true, false);
  if (!status) return status.error();
  out.CustomColorPrintLn("RESET");
  if (status->clean) {
    out.CustomColorPrintLn("RESET", "Nothing to commit");
    return {};
  }
  auto stored = getLocalBuildConfig(*dir, false);
  if (!stored) return stored.error();
  const std::string& branch = stored->cfg.Branch;

  const std::vector<std::string> named = cleaned(words->files);
  // No names means everything. With names, other changes are left out of both the uploads and the
  // removals.
  auto wanted = [&](const std::string& f) { return named.empty() || inList(named, f); };
  std::vector<std::string> uploads;
  for (const auto* list : {&status->modified, &status->added})
    for (const auto& f : *list) {
      // This filter comes before the sub-directory test, so an unwanted file in a sub-directory
      // does not block the commit of the named ones. The whole list is built before the upload, so
      // a refused file stops the command with nothing sent.
      if (!wanted(f)) continue;
      if (hasDirPart(f))
        return Error::make(
            "subdirectories are not authorized in the gitpkg, please move your file '{}' at the gitpkg root",
            baseName(f));
      uploads.push_back(*dir + "/" + f);
    }
  if (Error e = uploadFileUtility(uploads, branch, ctx->app.ID)) return e;

  // Each removal is its own request and the first failure ends the loop; files removed before it
  // stay removed on the branch.
  for (const auto& f : status->deleted) {
    if (!wanted(f)) continue;
    out.CustomColorPrintF("RESET", "Removal of '{}'...\n", f);
    out.ForceFlush();
    if (Error e = x.factory().ApplicationRemoveFile(ctx->app.ID.toString(), branch, f)) {
      x.st().cliLogger.errorf("error when removing {}: {}", f, e.message());
      return e;
    }
  }
  // The cleaned names go along so that the update knows which files this commit was limited to;
  // the list is empty for a full commit.
  return updateOrCreateMD5SumFile(*dir, named);
}

// The three commands differ in what they ask for before their handler: status declares that it
// needs nothing, diff keeps the default, and commit needs events and has initEventApp as its
// pre-run step.
void initPackageSyncCmds(cli::Command& package) {
  auto& status = add(package, {.use = "status <app-ID>",
                               .shortHelp = "Show the status of files in the 'gitpkgs/' directory used to local "
                                            "build the application",
                               .longHelp = "Show the status of files in the 'gitpkgs/' directory used to local build "
                                           "the application.\nThis command indicates wether files have been modified "
                                           "locally, deleted or added.",
                               .run = packageStatus,
                               .needs = need::nothing,
                               .completeArgs = getListAppsFromBldCfgAsTab});
  status.flags().String("project", "p", "", "[Optional] Specify the application's parent project slug");
  completeFlag(status, "project", getListPrjsFromBldCfgAsTab);

  auto& diff = add(package, {.use = "diff <app-ID> [files...]",
                             .shortHelp = "Files comparison between the local version and the factory version",
                             .longHelp = "Files comparison between the local version and the factory version.\nIf no "
                                         "files are specified, vn-cli shows diff of any modified/added/deleted from "
                                         "the working directory.",
                             .run = packageDiff,
                             .completeArgs = getListAppsFromBldCfgAndFileAsTab});
  diff.flags().String("project", "p", "", "[Optional] Specify the application's parent project slug");
  diff.flags().Bool("no-color", "", false, "[Optional] Request vn-cli to not display colors in diff");
  completeFlag(diff, "project", getListPrjsFromBldCfgAsTab);

  auto& commit =
      add(package,
          {.use = "commit <app-ID> [files...]",
           .shortHelp = "Upload files that have been modified/added/deleted in your working directory, to the remote "
                        "gitpkg in the velnora factory",
           .longHelp = "Upload files that have been modified/added/deleted in your working directory, to the remote "
                       "gitpkg in the velnora factory.\nIf no files are specified, vn-cli upload any "
                       "modified/added/deleted from the working directory.",
           .run = packageCommit,
           .needs = need::events,
           .preRun = initEventApp,
           .completeArgs = getListAppsFromBldCfgAndFileAsTab});
  commit.flags().String("project", "p", "", "[Optional] Specify the application's parent project slug");
  completeFlag(commit, "project", getListPrjsFromBldCfgAsTab);
}

}  // namespace vn::cmd
