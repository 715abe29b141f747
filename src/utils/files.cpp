/*
 * Reads, replaces, copies, locks and removes files, and cleans and walks paths. Replacement goes
 * through AtomicFile: create() makes a locked temporary beside the target, write() fills it, and
 * commit() flushes it and renames it over the target, so readers of that name see the old content
 * or the new, not a mixture. Temporaries left by killed writers are cleared when the same target
 * is next written. The tree functions share one recursive walk that does not follow links, and
 * failures come back as errors naming the step and the path.
 */
#include "utils/files.h"

#include "core/home.h"
#include "core/safetext.h"
#include "utils/fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vn::utils {

namespace {

// Follows path while it is a symbolic link, so that a replacement lands on the file the user
// actually keeps (a link into a dotfiles repository, say) instead of replacing the link.
std::string resolveLinks(const std::string& path) {
  // A dangling link resolves to its missing target, so the write creates that file and the link
  // starts to work. The limit of 40 hops ends a cycle of links, returning whichever path was
  // reached.
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return p;
    // readlink adds no terminator and returns the length, so the buffer is cut to it.
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own directory: if "/h/rc" points to "d/rc", the
    // part up to the slash is "/h/" and the result is "/h/d/rc".
    if (!target.starts_with('/')) {
      auto slash = p.rfind('/');
      if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
    }
    p = target;
  }
  return p;
}

// Six letters or digits for a temporary name; the clock stands in when there is no entropy.
std::string randomName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[6];
  // GRND_NONBLOCK fails instead of waiting when the entropy pool is not ready. The clock is an
  // adequate substitute because uniqueness does not rest on this name: create() opens with O_EXCL
  // and tries another on a clash.
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    auto t = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>((t >> (i * 8)) ^ (i * 131));
  }
  std::string s;
  // sizeof counts the terminating null, so the divisor is 62 and that null is not chosen. A byte
  // of 200 gives 200 % 62 = 14, the letter "o".
  for (unsigned char c : raw) s += kChars[c % (sizeof kChars - 1)];
  return s;
}

// Visits a directory before its content, so fn can act on the parent first. The first error, from
// fn or from the system, unwinds the whole recursion. st comes from lstat, so a link to a
// directory is reported but not entered.
Error walkDir(const std::string& path, const std::string& rel, const struct stat& st,
              const std::function<Error(const WalkEntry&)>& fn) {
  if (Error e = fn(WalkEntry{path, rel, st})) return e;
  if (!S_ISDIR(st.st_mode)) return {};
  // All names are read and the directory closed before going down, so a deep tree does not hold
  // one descriptor per level. Sorting makes the order independent of how the file system lists
  // entries.
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(path.c_str());
    if (!d) return Error::make("open {}: {}", path, sysErrorText(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    // readdir returns null both at the end and on failure, and only errno tells them apart. It has
    // to be zero before each call, hence the reset in the loop as well.
    errno = 0;
    while (dirent* de = ::readdir(d)) {
      std::string_view n = de->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) return Error::make("readdirent {}: {}", path, sysErrorText(errno));
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string childPath = cleanPath(path + "/" + n);
    std::string childRel = rel.empty() ? n : rel + "/" + n;
    struct stat cst {};
    // An entry that disappears between the listing and this call ends the walk with an error.
    if (::lstat(childPath.c_str(), &cst) != 0) return Error::make("lstat {}: {}", childPath, sysErrorText(errno));
    if (Error e = walkDir(childPath, childRel, cst, fn)) return e;
  }
  return {};
}

// A writer killed in the middle of a rewrite leaves its temporary file (".<name>.tmp-XXXXXX",
// maybe holding tokens) beside the target. Every writer holds an exclusive lock on its own
// temporary file until it is renamed or removed, so one that can be locked here belongs to a
// writer that is gone: it is removed. Only our own regular files are touched.
void removeStaleTemporaries(const std::string& dir, const std::string& base) {
  // For base "config.json" the prefix is ".config.json.tmp-", 17 characters, so only names of
  // exactly 23 qualify. This is the shape create() builds, and the two must change together.
  const std::string prefix = "." + base + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  // Cleaning is a best effort: nothing here is reported, and the write that follows goes ahead
  // regardless.
  if (!d) return;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  while (dirent* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (!n.starts_with(prefix) || n.size() != prefix.size() + 6) continue;
    std::string path = dir + "/" + std::string(n);
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {
    }, now{};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A lock obtained here is released when f closes at the end of this pass.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    // Removed only while locked, and only if the name still leads to the file locked.
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) ::unlink(path.c_str());
  }
}

// Locks a temporary file just made (its lock is what tells it from the temporary file of a killed
// writer) and checks that it is still there: a cleaner may have locked and removed it in the
// instant between its creation and the lock. A file system without flock keeps no lock: there,
// removeStaleTemporaries removes nothing either.
bool lockNewTemporary(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;
  }
  struct stat st {
  }, now{};
  // fstat describes the file that was locked and lstat whatever the name leads to now. Equal inode
  // and device mean the name still belongs to this writer; otherwise create() starts again with a
  // new name.
  return ::fstat(fd, &st) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
         now.st_dev == st.st_dev;
}

}  // namespace

// The temporary is placed in the target's own directory, because rename works only within one file
// system. The target itself is not touched here.
Result<AtomicFile> AtomicFile::create(const std::string& target, WriteMode mode) {
  std::string path = mode.followLinks ? resolveLinks(target) : target;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return failf("open {}: {}", path, sysErrorText(EISDIR));
  auto slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". The root needs its own case,
  // since cutting before the slash would leave an empty string.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // A name near the length limit must still leave room for the temporary file's.
  std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
  // Has to receive the shortened base, the same one the temporary names below are built from, or
  // leftovers of long names would not be found.
  removeStaleTemporaries(dir, base);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // At most 1 + 200 + 5 + 6 = 212 bytes, under the usual limit of 255 for a file name.
    tmp = dir + "/." + base + ".tmp-" + randomName();
    // O_EXCL and O_NOFOLLOW: nothing that someone else put there beforehand is ever written.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.umask ? mode.bits : 0600);
    // Only a name already taken is worth another attempt; a missing directory or a refused
    // permission would fail the same way again.
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && !lockNewTemporary(fd, tmp)) fd = (::close(fd), -1);
  }
  if (fd < 0) return failf("open {}: {}", path, sysErrorText(errno));
  // From here on f owns the descriptor and the temporary, so a failed chmod is cleaned up through
  // failAndDiscard.
  AtomicFile f(std::move(path), std::move(tmp), fd);
  // 07777 keeps the set-id and sticky bits along with the permissions. fchmod is needed because
  // open applied the umask: with umask 022 an existing 0660 would otherwise come back as 0640. It
  // is skipped when the umask is wanted and there is no old mode to carry over.
  mode_t bits = mode.keepExisting && exists ? (st.st_mode & 07777) : mode.bits;
  if ((!mode.umask || (mode.keepExisting && exists)) && ::fchmod(fd, bits) != 0)
    return fail(f.failAndDiscard("chmod", errno));
  return f;
}

// The source is left with no descriptor and no temporary name, so discarding it later does nothing
// to the file that moved.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), tmp_(std::exchange(o.tmp_, {})), fd_(std::exchange(o.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    // A replacement still in progress in this object is abandoned first, otherwise its descriptor
    // and temporary would leak.
    discard();
    target_ = std::move(o.target_);
    tmp_ = std::exchange(o.tmp_, {});
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// err is passed in by value because the close and unlink in discard() may change errno.
Error AtomicFile::failAndDiscard(const char* step, int err) {
  Error e = Error::make("{} {}: {}", step, target_, sysErrorText(err));
  discard();
  return e;
}

Error AtomicFile::write(std::string_view data) {
  // The descriptor is gone after a commit, a discard or a failed step, so one failed write makes
  // later writes and the commit fail too, and a file with a gap cannot be put in place.
  if (fd_ < 0) return Error::make("write {}: {}", target_, sysErrorText(EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failAndDiscard("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error AtomicFile::commit() {
  if (fd_ < 0) return Error::make("write {}: {}", target_, sysErrorText(EBADF));
  // Flushed before the rename, so that after a crash the target's name does not lead to content
  // that had not reached the disk.
  if (::fsync(fd_) != 0) return failAndDiscard("sync", errno);
  // Taken out of fd_ before closing, so that discard() after a failed close removes the temporary
  // without closing the same number twice.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return failAndDiscard("close", errno);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return failAndDiscard("rename", errno);
  // The temporary name no longer exists after the rename; clearing it keeps a later discard() from
  // unlinking whatever might take that name.
  tmp_.clear();
  return {};
}

// Can be called repeatedly and in any state, since each half clears what it has released.
void AtomicFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

Error writeFileAtomic(const std::string& path, std::string_view data, WriteMode mode) {
  auto f = AtomicFile::create(path, mode);
  if (!f) return f.error();
  if (Error e = f->write(data)) return e;
  return f->commit();
}

// Creates parents first by recursion. For "/a/b/c" with only "/a" present, the call for "/a/b"
// finds "/a" and makes "b", then this call makes "c". Existing directories keep their mode.
Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::make("mkdir {}: {}", path, sysErrorText(ENOTDIR));
  }
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // The recursion ends at a path with no slash or with one only at the start, as "a" or "/a",
  // where no parent is left to create.
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MkdirAll(p.substr(0, slash), mode)) return e;
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    int err = errno;
    // Somebody else may have made it meanwhile.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::make("mkdir {}: {}", p, sysErrorText(err));
  }
  return {};
}

namespace {
// True when path is a regular file whose content is data (links followed).
bool holdsExactly(const std::string& path, std::string_view data) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // The size is compared first, so most changed files are recognised without reading them.
  // O_NONBLOCK above keeps a FIFO from stalling the open before its type is checked.
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != data.size())
    return false;
  char buf[65536];
  size_t off = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The end must fall exactly at the length of data, which catches a file that shrank after
    // fstat; the bound in the next test catches one that grew.
    if (n == 0) return off == data.size();
    if (off + static_cast<size_t>(n) > data.size() || data.compare(off, static_cast<size_t>(n), buf, n) != 0)
      return false;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

// Unchanged content means no write at all, so the file keeps its inode and modification time. A
// file that cannot be read counts as different and goes on to the write.
Error writeFileIfChanged(const std::string& path, std::string_view data, mode_t modeIfNew) {
  if (holdsExactly(path, data)) return {};
  return writeFileAtomic(path, data, modeIfNew);
}

Error WriteJsonFile(const std::string& path, const ojson& v) { return writeFileIfChanged(path, toFileJson(v), 0600); }
Error WriteJsonFile(const std::string& path, const nlohmann::json& v) {
  return writeFileIfChanged(path, toFileJson(v), 0600);
}

// Accepts whatever can be read, including pipes and devices, and so may wait for a writer;
// readStateFile is the variant that insists on a regular file.
Result<std::string> readFileText(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return failf("open {}: {}", path, sysErrorText(errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for the allocation. Reading goes on to the end of file, so files that
  // report size 0 but have content, as under /proc, are read in full.
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("read {}: {}", path, sysErrorText(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> readStateFile(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it
  // instead of hanging.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return failf("open {}: {}", path, sysErrorText(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return failf("stat {}: {}", path, sysErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failf("open {}: not a regular file", path);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("read {}: {}", path, sysErrorText(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Waits without a time limit until the lock is free. flock belongs to the open file, not to the
// process, so a second acquire of the same path in this process also waits, even on the same
// thread. The lock file stays on disk after release.
Result<FileLock> FileLock::acquire(const std::string& lockPath) {
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return failf("open {}: {}", lockPath, sysErrorText(errno));
  // Takes the descriptor at once, so the error returns below close it.
  FileLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failf("stat {}: {}", lockPath, sysErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failf("open {}: not a regular file", lockPath);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return failf("lock {}: {}", lockPath, sysErrorText(errno));
  }
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

// A name that passes can be appended to a directory and stays directly inside it. The bytes are
// read as unsigned, so UTF-8 bytes from 0x80 up do not look negative and fail the 0x20 test.
bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return !hasControls(name);  // C1 as well
}

// Copies through an AtomicFile, so a failure midway leaves the old destination as it was. A
// directory is refused before a temporary is made.
Error CopyFile(const std::string& src, const std::string& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Error::make("open {}: {}", src, sysErrorText(errno));
  struct stat sst {};
  if (::fstat(in.fd, &sst) != 0) return Error::make("stat {}: {}", src, sysErrorText(errno));
  if (S_ISDIR(sst.st_mode)) return Error::make("read {}: {}", src, sysErrorText(EISDIR));
  // Truncating the destination first would wipe the source when both are the same file.
  struct stat dst_st {};
  if (::stat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
    return Error::make("copy {} to {}: source and destination are the same file", src, dst);
  }
  auto out = AtomicFile::create(dst, kUserFile);
  if (!out) return out.error();
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::make("read {}: {}", src, sysErrorText(errno));
    }
    if (n == 0) break;
    if (Error e = out->write(std::string_view(buf.data(), static_cast<size_t>(n)))) return e;
  }
  return out->commit();
}

// Works on the text alone and does not consult the file system, so "link/.." becomes "." wherever
// the link leads. "/a/./b/../c/" gives "/a/c", "../../x" stays as it is, and "/.." gives "/".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // A ".." cancels the component before it, unless that is itself a kept "..": in "../../x"
      // the second must be added, not remove the first.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(c);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(c);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Result<std::string> userHomeDir() { return homeDir(); }

// Makes a path absolute: "~/x" becomes the home directory plus "/x", and other relative paths are
// joined to the working directory. An empty path yields the working directory itself.
Result<std::string> SanitizePath(const std::string& path) {
  std::string p = path;
  if (!p.empty() && p[0] == '~') {
    if (p.size() > 1 && p[1] != '/') return fail("cannot expand user-specific home dir");
    auto home = userHomeDir();
    if (!home) return fail(home.error());
    p = *home + p.substr(1);
  }
  if (p.empty() || p[0] != '/') {
    std::string wd(PATH_MAX, '\0');
    if (!::getcwd(wd.data(), wd.size())) return failf("getwd: {}", sysErrorText(errno));
    // getcwd ends its text with a null inside the larger buffer; without the cut, the padding
    // would end up in the middle of the joined path.
    wd.resize(std::strlen(wd.c_str()));
    p = wd + "/" + p;
  }
  return cleanPath(p);
}

Error WriteToFile(const std::string& path, std::string_view text) { return writeFileAtomic(path, text, kUserFile); }

// Refuses a target that is a link instead of following it, so private text does not land in a file
// chosen by the link. A path that does not exist yet goes straight to the write.
Error WritePrivateFile(const std::string& path, std::string_view text) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Error::make("open {}: {}", path, sysErrorText(ELOOP));
  return writeFileAtomic(path, text, kOwnerOnlyFile);
}

Error RemoveFileIfExists(const std::string& path) {
  struct stat st {};
  // lstat and unlink both act on a link itself, so its target is left alone.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error::make("lstat {}: {}", path, sysErrorText(errno));
  }
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  // An empty directory can be removed too, as a plain remove would.
  if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  // Reports the error of unlink, saved above, even if rmdir was tried and failed as well.
  return Error::make("remove {}: {}", path, sysErrorText(err));
}

// The root is examined with lstat too, so a root that is a link is passed to fn as a single entry
// and not entered. Its rel is empty, which is how a callback can recognise it.
Error walkTree(const std::string& root, const std::function<Error(const WalkEntry&)>& fn) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return Error::make("lstat {}: {}", root, sysErrorText(errno));
  return walkDir(root, std::string(), st, fn);
}

std::pair<FileTree, Error> FindAllFilesAndDirsRecursively(const std::string& root) {
  // Both keys are made in advance, so a list that stays empty is still present in the result.
  FileTree tree{{"dirs", {}}, {"files", {}}};
  auto& dirs = tree["dirs"];
  auto& files = tree["files"];
  // The root comes first in its list, and links to directories are listed as files. If the walk
  // fails, the paths gathered up to then are returned together with the error.
  Error err = walkTree(root, [&](const WalkEntry& e) {
    (S_ISDIR(e.st.st_mode) ? dirs : files).push_back(e.path);
    return Error();
  });
  return {std::move(tree), std::move(err)};
}

Error CreateDirIfNotExists(const std::string& path, bool recreate) {
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  int statErr = exists ? 0 : errno;
  if (!recreate) {
    if (exists) return {};
    // Only a missing path leads to creation; another failure, such as a denied permission, is
    // reported as it is.
    if (statErr != ENOENT) return Error::make("stat {}: {}", path, sysErrorText(statErr));
    return MkdirAll(path, 0755);
  }
  if (exists) {
    std::error_code ec;
    // Removes the whole content, and for a link only the link. The error_code form reports failure
    // through ec instead of throwing.
    std::filesystem::remove_all(path, ec);
    if (ec) return Error::make("unlinkat {}: {}", path, sysErrorText(ec.value()));
  }
  return MkdirAll(path, 0755);
}

// A directory with content is left alone and counts as success; a missing one is an error.
Error RemoveDirIfEmpty(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return Error::make("open {}: {}", path, sysErrorText(errno));
  bool empty = true;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    errno = 0;
    while (dirent* de = ::readdir(d)) {
      std::string_view n = de->d_name;
      if (n != "." && n != "..") {
        empty = false;
        break;
      }
      errno = 0;
    }
    // errno says something only when the loop ran to the end; after the break it is left over from
    // earlier calls.
    if (empty && errno != 0) return Error::make("readdirent {}: {}", path, sysErrorText(errno));
  }
  if (!empty) return {};
  // rmdir checks for emptiness itself, so an entry added since the listing makes it fail and is
  // not lost.
  if (::rmdir(path.c_str()) != 0) return Error::make("remove {}: {}", path, sysErrorText(errno));
  return {};
}

// Links are followed, and a missing path is an error, not false.
Result<bool> IsDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failf("stat {}: {}", path, sysErrorText(errno));
  return S_ISDIR(st.st_mode);
}

}  // namespace vn::utils
