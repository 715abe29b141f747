// File helpers shared by every package. None of them logs or prints: errors are returned with
// the operating system's own texts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vn::utils {

// How the atomic writer sets the mode of the file it puts in place, and what it does with a
// symbolic link at the target. A plain mode (writeFileAtomic(path, data, 0600)) means: a new
// file gets exactly these bits, an existing file keeps its own, a link is followed.
struct WriteMode {
  mode_t bits = 0600;        // permission bits of a new file
  bool umask = false;        // bits pass through the umask, as for any file open(2) creates
  bool keepExisting = true;  // a target that exists keeps its own mode bits
  bool followLinks = true;   // a link at the target: the file it points to is replaced and the
                             // link stays (a dotfile kept in a repository); else the link is
  constexpr WriteMode() = default;
  constexpr WriteMode(mode_t b) : bits(b) {}  // NOLINT(google-explicit-constructor): see above
  constexpr WriteMode(mode_t b, bool u, bool keep, bool follow)
      : bits(b), umask(u), keepExisting(keep), followLinks(follow) {}
};
// Tokens, keys, cookies: exactly 0600, whatever mode the file had before.
inline constexpr WriteMode kOwnerOnlyFile{0600, false, false, true};
// Files made for the user (copies, archives, reports): 0666 less the umask, or the mode the
// existing file has.
inline constexpr WriteMode kUserFile{0666, true, true, true};
// Downloads: as kUserFile, except that a link at the target is replaced, never written through.
inline constexpr WriteMode kDownloadedFile{0666, true, true, false};

// The one way this program writes a file: a temporary file created exclusively beside the
// target (".<name>.tmp-XXXXXX"), written, fsync'ed and renamed over the target by commit(). On
// every failure, and when it is dropped without a commit, the temporary file is removed and the
// target is left as it was. The temporary file stays locked (flock) by its writer until then, so
// that create() can tell, and remove, the temporary files of the same target left by a writer
// that was killed. Errors read "<step> <path>: <reason>" (open, chmod, write, sync,
// close, rename), path being the target (the linked file when links are followed).
class AtomicFile {
 public:
  // A target that is a directory fails with "open <path>: is a directory".
  static Result<AtomicFile> create(const std::string& target, WriteMode mode);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { discard(); }

  Error write(std::string_view data);
  // The open temporary file, for writers that take a descriptor; only until commit or discard.
  int fd() const { return fd_; }
  // The path the file goes to.
  const std::string& path() const { return target_; }
  Error commit();
  void discard();

 private:
  AtomicFile(std::string target, std::string tmp, int fd) : target_(std::move(target)), tmp_(std::move(tmp)), fd_(fd) {}
  Error failAndDiscard(const char* step, int err);

  std::string target_;
  std::string tmp_;
  int fd_ = -1;
};

// data as the whole content of path, through AtomicFile.
Error writeFileAtomic(const std::string& path, std::string_view data, WriteMode mode = {});

// mkdir -p: path and its missing parents, each made with mode (before the umask). A directory
// that exists already, or appears meanwhile, is success; anything else in the way fails with
// "mkdir <that path>: not a directory".
Error MkdirAll(const std::string& path, mode_t mode);

// writeFileAtomic, unless path is already a regular file holding exactly data: then nothing is
// written (no temporary file, no fsync, time stamps untouched). For the files rewritten by
// every run (the cookie files) and by settings commands that may set what is already there.
Error writeFileIfChanged(const std::string& path, std::string_view data, mode_t modeIfNew = 0600);

// Writes v in the file form (tab indentation, no final newline) through writeFileIfChanged: a
// new file gets 0600, an existing one keeps its mode, and one that holds that text already is
// left alone. ojson keeps record fields in their declared
// order; std::map keys come out sorted.
Error WriteJsonFile(const std::string& path, const ojson& v);
Error WriteJsonFile(const std::string& path, const nlohmann::json& v);

// Any value with a to_json for ojson (records, lists, std::map). Encoding errors are returned
// before the file is touched.
template <typename T>
requires(!std::is_same_v<std::remove_cvref_t<T>, ojson> &&
         !std::is_same_v<std::remove_cvref_t<T>, nlohmann::json>) Error
    WriteJsonFile(const std::string& path, const T& value) {
  ojson j;
  try {
    j = value;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return WriteJsonFile(path, j);
}

// The whole content of a file.
Result<std::string> readFileText(const std::string& path);

// The whole content of a file the program keeps for itself (connection files, settings, cookies):
// opened without blocking and required to be a regular file, so that a FIFO or a device put in
// its place fails at once with "open <path>: not a regular file" instead of hanging the run.
Result<std::string> readStateFile(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, held while the object lives. The file is
// created with mode 0600 when missing and never removed: a writer that removed it would let the
// next two writers lock two different files. A lock file that is not a regular file fails.
class FileLock {
 public:
  // Waits until the lock is ours.
  static Result<FileLock> acquire(const std::string& lockPath);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether name can be used as one file name inside a directory: not empty, not "." or "..",
// without "/" and without control characters (C0, DEL, C1).
bool isPlainFileName(std::string_view name);

namespace detail {
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
void decodeInto(const ojson& j, T& target) {
  if constexpr (std::is_same_v<T, ojson>) {
    target = j;
  } else if constexpr (IsStringMap<T>::value) {
    // Like a map in Go: keys of the file are added or replaced, other keys stay.
    if (!j.is_object()) {
      j.get_to(target);
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type v{};
      decodeInto(it.value(), v);
      target[it.key()] = std::move(v);
    }
  } else {
    // Records decode through their from_json, which only sets the fields the text holds.
    j.get_to(target);
  }
}
}  // namespace detail

// Reads the whole file, parses it as every outside JSON text is (vn::parseJson) and decodes it
// into target (a record, list, map or ojson). A read error, a parse error (an empty file
// included) or a decoding error is returned.
template <typename T>
Error ReadJsonFile(const std::string& path, T& target) {
  auto text = readFileText(path);
  if (!text) return text.error();
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    auto j = parseJsonUnordered(*text);
    if (!j) return j.error();
    target = std::move(*j);
  } else {
    auto j = parseJson(*text);
    if (!j) return j.error();
    try {
      detail::decodeInto(*j, target);
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }
  return {};
}

// Copies every byte of src into dst (through AtomicFile, kUserFile). A source that cannot be
// opened, or that is a directory, fails before dst is touched; copying a file onto itself (same
// file through any path or link) is an error and leaves it intact.
Error CopyFile(const std::string& src, const std::string& dst);

// A leading "~" (alone or before "/") becomes the home directory; then the path is made absolute
// against the working directory and cleaned. "~name" fails with
// "cannot expand user-specific home dir".
Result<std::string> SanitizePath(const std::string& path);

// text as the whole content of path (through AtomicFile, kUserFile).
Error WriteToFile(const std::string& path, std::string_view text);

// WriteToFile for secrets (private keys): the file ends up with mode 0600 exactly, also when it
// existed with a wider mode. A symbolic link at path is refused ("too many levels of symbolic
// links"): a secret is never written where a link points.
Error WritePrivateFile(const std::string& path, std::string_view text);

// Removes path when it exists; a missing path is success.
Error RemoveFileIfExists(const std::string& path);

// Walks root depth-first, entries of each directory in byte order, without following links.
// The result has exactly the keys "dirs" (the root first when it is a directory) and "files".
// The first error stops the walk and comes back with the map as filled so far.
using FileTree = std::map<std::string, std::vector<std::string>>;
std::pair<FileTree, Error> FindAllFilesAndDirsRecursively(const std::string& root);

// Without recreate: an existing path (whatever it is) is left alone; a missing one is created
// with its parents (MkdirAll, 0755). With recreate: an existing path is removed with its content
// first.
Error CreateDirIfNotExists(const std::string& path, bool recreate);

// Removes the directory when it has no entries; a listing error is returned.
Error RemoveDirIfEmpty(const std::string& path);

// Whether path is a directory (links followed); the error when it cannot be examined.
Result<bool> IsDirectory(const std::string& path);

// Lexical cleaning of a slash-separated path: repeated slashes collapsed, "." removed, ".."
// resolved against the preceding component, no trailing slash; "" gives ".".
std::string cleanPath(std::string_view path);

// $HOME when set, else the user database entry of the current user.
Result<std::string> userHomeDir();

// One entry met by walkTree: its path (root joined with rel), rel ("" for the root) and lstat.
struct WalkEntry {
  const std::string& path;
  const std::string& rel;
  const struct stat& st;
};
// The walk of FindAllFilesAndDirsRecursively; fn's first error stops it and is returned.
Error walkTree(const std::string& root, const std::function<Error(const WalkEntry&)>& fn);

}  // namespace vn::utils
