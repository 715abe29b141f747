// Tracked files of a gitpkg directory, md5sum.json and the status engine.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "cmd/kit.h"
#include "cmd/local/gitignore.h"
#include "cmd/local/workspace.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "utils/md5.h"
#include "vnapiv1/codec_impl.h"

namespace vn::cmd {

namespace {

using Sums = vnapiv1::Map<std::string, std::string>;

// Prefixes, relative to the gitpkg directory, of what the packaging tool leaves behind.
constexpr std::string_view kLeftoverPrefixes[] = {".velnora/autogen::", "gitsource", ".zorvik/"};

// The slash test keeps out siblings whose names merely begin with the workspace's name. Equality
// is tested first, so a longer rel has a character at that index.
bool inWorkspace(std::string_view rel) {
  return rel == kWorkspaceDir || (rel.starts_with(kWorkspaceDir) && rel[std::string_view(kWorkspaceDir).size()] == '/');
}

std::string md5Path(const std::string& gitpkgDir) { return gitpkgDir + "/" + kWorkspaceDir + "/" + kMd5SumFile; }

// A key of md5sum.json as this program writes it: a clean relative path that stays inside the
// package. Anything else would make status and commit read files outside it.
Error checkSumKey(const std::string& key, const std::string& file) {
  // A key that cleaning would change is refused. A cleaned path can still be absolute or begin
  // with "..", so those forms have tests of their own.
  if (key.empty() || key.starts_with('/') || utils::cleanPath(key) != key || key == ".." || key.starts_with("../"))
    return Error::make("invalid path \"{}\" in {}", key, file);
  return {};
}

// One bad key rejects the whole file, so callers can join the keys to the package directory
// without further tests.
Result<Sums> readSums(const std::string& file) {
  auto text = utils::readStateFile(file);
  if (!text) return fail(text.error());
  Sums sums;
  if (Error e = vnapiv1::fromJsonText(*text, sums)) return fail(e);
  for (const auto& [k, v] : sums)
    if (Error e = checkSumKey(k, file)) return fail(e);
  return sums;
}

// Whether path exists; other errors of the check are the caller's.
Result<bool> exists(const std::string& path) {
  // lstat, so a tracked link whose target is gone still exists. ENOTDIR covers a parent directory
  // that was replaced by a file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return failf("lstat {}: {}", path, sysErrorText(errno));
}

// The tracked files, absolute, in the walk's order.
Result<std::vector<std::string>> trackedFiles(const std::string& gitpkgDir) {
  auto listing = getLocalGitpkgsFileOrDirsList(gitpkgDir, true);
  if (!listing) return fail(listing.error());
  return filterNonGitpkgsFiles(listing->files, gitpkgDir);
}

// Needs a path strictly below dir, and dir without a trailing slash: "/p/a/b" and "/p/a" give "b".
// For dir itself substr would throw; filterNonGitpkgsFiles drops such paths beforehand.
std::string relativeTo(const std::string& path, const std::string& dir) { return path.substr(dir.size() + 1); }

}  // namespace

Result<GitpkgListing> getLocalGitpkgsFileOrDirsList(const std::string& gitpkgDir, bool filesOnly) {
  GitpkgListing out;
  const std::string root = utils::cleanPath(gitpkgDir);
  Error e = utils::walkTree(root, [&](const utils::WalkEntry& en) -> Error {
    // The walk also reports the root itself, with an empty relative path.
    if (en.rel.empty()) return {};
    // Returning no error skips the entry but not what lies below it, so inWorkspace has to match
    // the contents of the workspace too.
    if (inWorkspace(en.rel)) return {};
    // What is not a directory is listed as a file, links and special files included.
    if (S_ISDIR(en.st.st_mode)) {
      if (!filesOnly) out.dirs.push_back(en.path);
    } else {
      out.files.push_back(en.path);
    }
    return {};
  });
  if (e) return fail(e);
  return out;
}

std::vector<std::string> filterNonGitpkgsFiles(const std::vector<std::string>& paths, const std::string& gitpkgDir) {
  const std::string dir = utils::cleanPath(gitpkgDir);
  std::string_view base = dir;
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // For /p/prj/pkg this is "results_pkg", so results_pkg/1.0/x is left out.
  const std::string results = "results_" + std::string(base);

  GitIgnore rules;
  const std::string ignoreFile = dir + "/.gitignore";
  struct stat st {};
  // A missing .gitignore leaves the rules empty. One that does not compile is logged and treated
  // the same way, so the command goes on with more files tracked instead of failing.
  if (::stat(ignoreFile.c_str(), &st) == 0) {
    auto compiled = GitIgnore::compileFile(ignoreFile);
    if (compiled) {
      rules = std::move(*compiled);
    } else {
      state().cliLogger.errorf("error when creating ignore object from {}", ignoreFile);
      state().cliLogger.debugf("{}", compiled.error().message());
    }
  }

  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (const auto& p : paths) {
    // Only what lies below the gitpkg directory can be one of its files.
    if (p.size() <= dir.size() + 1 || !isPathInside(p, dir)) continue;
    std::string_view rel = std::string_view(p).substr(dir.size() + 1);
    if (rules.ignored(rel, false)) continue;
    bool leftover = rel.starts_with(results);
    // The prefixes are compared as text, not element by element: "gitsource" also covers
    // "gitsource-1.0/x".
    for (auto prefix : kLeftoverPrefixes) leftover = leftover || rel.starts_with(prefix);
    if (leftover) continue;
    kept.push_back(p);
  }
  return kept;
}

// Without paths the file is rebuilt from the tracked files; with paths only their entries change
// and the others keep their old sums.
Error updateOrCreateMD5SumFile(const std::string& gitpkgDir, const std::vector<std::string>& relPaths) {
  const std::string dir = utils::cleanPath(gitpkgDir);
  const std::string file = md5Path(dir);
  Sums sums;
  // A full rebuild does not read the old file, so a damaged md5sum.json can be replaced this way,
  // while a partial update fails on it.
  if (!relPaths.empty()) {
    auto there = exists(file);
    if (!there) return there.error();
    if (*there) {
      auto read = readSums(file);
      if (!read) return read.error();
      sums = std::move(*read);
    }
  }
  auto tracked = trackedFiles(dir);
  if (!tracked) return tracked.error();

  std::vector<std::string> given;
  for (const auto& p : relPaths) given.push_back(utils::cleanPath(p));
  std::sort(given.begin(), given.end());
  std::vector<std::string> trackedRel;
  trackedRel.reserve(tracked->size());
  for (const auto& p : *tracked) trackedRel.push_back(relativeTo(p, dir));
  // A sorted copy, because trackedRel must keep the walk's order: its index i has to match
  // tracked[i] in the loop below.
  std::vector<std::string> sortedRel = trackedRel;
  std::sort(sortedRel.begin(), sortedRel.end());
  // A given path that is no longer tracked, because it was deleted or is now ignored, loses its
  // entry; otherwise a deleted file would still be reported after its removal was recorded.
  for (const auto& g : given)
    if (!std::binary_search(sortedRel.begin(), sortedRel.end(), g)) sums.erase(g);

  for (size_t i = 0; i < tracked->size(); ++i) {
    // With the tracked files a and b and only a given, a is hashed again and b keeps its stored
    // sum, so an edit to b still shows as modified.
    if (!given.empty() && !std::binary_search(given.begin(), given.end(), trackedRel[i])) continue;
    auto d = utils::CalculateMd5SumOnFile((*tracked)[i], true);
    if (!d) return d.error();
    sums[trackedRel[i]] = std::move(*d);
  }
  sums.markFilled();
  // Written after the hashing, so a file that cannot be read leaves the previous md5sum.json in
  // place.
  return utils::WriteJsonFile(file, vnapiv1::toJson(sums));
}

// Compares the stored sums with the disk. With a and b recorded, a edited, b removed and c new,
// the result is modified {a}, deleted {b} and added {c}.
Result<GitpkgStatus> checkGitpkgsStatus(const std::string& gitpkgDir, bool print, bool missingIsClean) {
  const std::string dir = utils::cleanPath(gitpkgDir);
  const std::string file = md5Path(dir);
  GitpkgStatus out;
  auto there = exists(file);
  if (!there) return fail(there.error());
  if (!*there) {
    // Without stored sums there is nothing to compare: the caller chooses between an error and a
    // clean result, and the latter returns before the walk and prints nothing.
    if (!missingIsClean) return fail("no md5sum file found for this application");
    out.clean = true;
    return out;
  }
  auto sums = readSums(file);
  if (!sums) return fail(sums.error());
  auto tracked = trackedFiles(dir);
  if (!tracked) return fail(tracked.error());

  // The keys are views into the strings of tracked, which must not change while the index is in
  // use.
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(tracked->size());
  for (size_t i = 0; i < tracked->size(); ++i) index.emplace(std::string_view((*tracked)[i]).substr(dir.size() + 1), i);
  std::vector<bool> known(tracked->size(), false);
  std::vector<std::string> lines;  // printed once everything was read: an error prints nothing

  for (const auto& [rel, stored] : *sums) {
    if (auto it = index.find(rel); it != index.end()) known[it->second] = true;
    const std::string abs = dir + "/" + rel;
    // Deletion is decided by the disk, not by the tracked list: a recorded file that is now
    // ignored but still there is compared by its sum, not reported as deleted.
    auto present = exists(abs);
    if (!present) return fail(present.error());
    if (!*present) {
      out.deleted.push_back(rel);
      lines.push_back(fmt::format("    deleted:  {}\n", rel));
      continue;
    }
    auto d = utils::CalculateMd5SumOnFile(abs, true);
    if (!d) return fail(d.error());
    if (*d != stored) {
      out.modified.push_back(rel);
      lines.push_back(fmt::format("    modified: {}\n", rel));
    }
  }
  // What was tracked but matched no recorded path is new.
  for (size_t i = 0; i < tracked->size(); ++i)
    if (!known[i]) out.added.push_back(relativeTo((*tracked)[i], dir));
  out.clean = out.added.empty() && out.modified.empty() && out.deleted.empty();

  if (print) {
    // The result is complete by now, yet a failure to print still turns it into an error for the
    // caller.
    auto p = cliPrinter();
    if (!p) return fail(p.error());
    for (const auto& l : lines)
      if (Error e = (*p)->CustomColorPrint("RED", l)) return fail(e);
    for (const auto& rel : out.added)
      if (Error e = (*p)->CustomColorPrintF("RED", "    added:    {}\n", rel)) return fail(e);
    if (out.clean) {
      if (Error e = (*p)->CustomColorPrintLn("GREEN", "    local working directory clean, no changes detected"))
        return fail(e);
    }
  }
  return out;
}

}  // namespace vn::cmd
