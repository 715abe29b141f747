/*
 * Packs a directory tree into a zip and unpacks a gzip-compressed tar, using a libarchive that is
 * loaded at run time. Both public functions begin with archiveApi(), which fills the function
 * table behind la; the error helper and the three deleters dereference la unchecked, so none of
 * them may run before that call has succeeded. The zip goes through an AtomicFile, so the
 * destination name changes only at commit, after the archive is closed. Extraction works on
 * directory descriptors, opened one component at a time, so that a link inside the destination
 * cannot redirect a write.
 */
#include "utils/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/fd.h"
#include "utils/files.h"

namespace vn::utils {

namespace {

// libarchive is opened on the first archive read or written, not linked: through libxml2 and ICU
// it pulls a dozen shared libraries in, whose loading would cost every command, as libcurl's
// would (vnhttp/curl_lib.h). Every libarchive call of this file goes through the table.
constexpr const char* kArchiveLibrary = "libarchive.so.13";

// Each slot takes its type from the libarchive header through decltype, which names the function
// without calling it, so calls through the table are checked against the real signatures and need
// no link-time symbol. A new libarchive call needs both a slot here and a matching sym() line in
// archiveApi().
struct ArchiveApi {
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_write_new) write_new = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  decltype(&::archive_write_set_format_zip) write_set_format_zip = nullptr;
  decltype(&::archive_write_set_options) write_set_options = nullptr;
  decltype(&::archive_write_open_fd) write_open_fd = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data) write_data = nullptr;
  decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&::archive_read_open_filename) read_open_filename = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_filter_code) filter_code = nullptr;
  decltype(&::archive_entry_new) entry_new = nullptr;
  decltype(&::archive_entry_free) entry_free = nullptr;
  decltype(&::archive_entry_set_pathname_utf8) entry_set_pathname_utf8 = nullptr;
  decltype(&::archive_entry_set_filetype) entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) entry_set_size = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
};

// The table once loaded: what runs after a successful archiveApi() calls through it.
const ArchiveApi* la = nullptr;

// Opens the library once per process; later calls return the same table or the same error.
Result<const ArchiveApi*> archiveApi() {
  static std::once_flag once;
  static ArchiveApi api;
  static Error loadError;
  // call_once makes concurrent first callers wait until the table is filled. A failed load is
  // remembered too: the lambda returns normally, so it does not run again and later calls get the
  // stored loadError.
  std::call_once(once, [] {
    // Deliberately never closed: what it loaded serves until the end of the process.
    void* h = ::dlopen(kArchiveLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      loadError = Error::make("archives cannot be read or written: {} cannot be loaded ({})", kArchiveLibrary,
                              why ? why : "unknown reason");
      return;
    }
    // Looks up one function and stores it in its slot, whose own type, stripped of the reference,
    // is the cast's target. Only the first missing name is kept as the error; the remaining
    // lookups still run but cannot overwrite it.
    auto sym = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
      if (!slot && !loadError)
        loadError = Error::make("archives cannot be read or written: {} has no {}", kArchiveLibrary, name);
    };
    sym(api.error_string, "archive_error_string");
    sym(api.write_new, "archive_write_new");
    sym(api.write_free, "archive_write_free");
    sym(api.write_set_format_zip, "archive_write_set_format_zip");
    sym(api.write_set_options, "archive_write_set_options");
    sym(api.write_open_fd, "archive_write_open_fd");
    sym(api.write_header, "archive_write_header");
    sym(api.write_data, "archive_write_data");
    sym(api.write_finish_entry, "archive_write_finish_entry");
    sym(api.write_close, "archive_write_close");
    sym(api.read_new, "archive_read_new");
    sym(api.read_free, "archive_read_free");
    sym(api.read_support_filter_gzip, "archive_read_support_filter_gzip");
    sym(api.read_support_format_tar, "archive_read_support_format_tar");
    sym(api.read_open_filename, "archive_read_open_filename");
    sym(api.read_next_header, "archive_read_next_header");
    sym(api.read_data, "archive_read_data");
    sym(api.filter_code, "archive_filter_code");
    sym(api.entry_new, "archive_entry_new");
    sym(api.entry_free, "archive_entry_free");
    sym(api.entry_set_pathname_utf8, "archive_entry_set_pathname_utf8");
    sym(api.entry_set_filetype, "archive_entry_set_filetype");
    sym(api.entry_set_perm, "archive_entry_set_perm");
    sym(api.entry_set_size, "archive_entry_set_size");
    sym(api.entry_pathname, "archive_entry_pathname");
    sym(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
    sym(api.entry_filetype, "archive_entry_filetype");
    sym(api.entry_hardlink, "archive_entry_hardlink");
    // Published only when every lookup succeeded, so code that finds la set can call through any
    // slot without a null check.
    if (!loadError) la = &api;
  });
  if (loadError) return fail(loadError);
  return &api;
}

// Must be called while the handle is still alive, since the text comes from it; the copy into a
// string lets the message outlive the handle. A null text is replaced, because building a string
// from null is undefined.
std::string archiveErr(archive* a) {
  const char* s = la->error_string(a);
  return s ? s : "unknown archive error";
}

// These deleters let unique_ptr release libarchive objects on each early return. unique_ptr skips
// them for a null pointer, so a failed allocation does not reach the free function.
struct WriteArchiveFree {
  void operator()(archive* a) const { la->write_free(a); }
};
struct ReadArchiveFree {
  void operator()(archive* a) const { la->read_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { la->entry_free(e); }
};

}  // namespace

// Walks dir and stores each regular file it can reach as one deflated entry. An error inside the
// callback ends the walk, but the archive is still closed and committed, and the walk's error is
// what the caller gets.
Error CreateZipFromDir(const std::string& dir, const std::string& archivePath, log::Logger* log) {
  if (auto api = archiveApi(); !api) return api.error();
  // The archive being written, and the one it replaces, may lie inside the tree: neither goes in.
  struct stat old {};
  // Taken before the new file is created, while the name still leads to the archive being
  // replaced. That old file stays in place until the commit, so the walk can meet it and needs its
  // device and inode to recognise it.
  bool replacing = ::stat(archivePath.c_str(), &old) == 0;
  auto out = AtomicFile::create(archivePath, kUserFile);
  if (!out) return out.error();
  struct stat self {};
  ::fstat(out->fd(), &self);

  // Declared after out so that it is destroyed first: freeing an unfinished archive may still
  // write to the descriptor, which therefore has to be open at that moment.
  std::unique_ptr<archive, WriteArchiveFree> a(la->write_new());
  if (la->write_set_format_zip(a.get()) != ARCHIVE_OK ||
      la->write_set_options(a.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      la->write_open_fd(a.get(), out->fd()) != ARCHIVE_OK) {
    return Error(archiveErr(a.get()));
  }

  std::vector<char> buf(1 << 16);
  Error walkErr = walkTree(dir, [&](const WalkEntry& e) -> Error {
    // Directories get no entry of their own; their names survive only in the paths of their files,
    // so an empty directory leaves no trace in the zip. Returning success lets the walk go down
    // into it.
    if (S_ISDIR(e.st.st_mode)) return {};
    // Opened without O_NOFOLLOW, so a link yields the file it points to. O_NONBLOCK keeps the open
    // of a FIFO from waiting for a writer, and is switched off again once the file is known to be
    // regular.
    Fd in(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.fd < 0) return Error::make("open {}: {}", e.path, sysErrorText(errno));
    // The walk's e.st describes the link itself, so the type and size have to come from the
    // descriptor that will actually be read.
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return Error::make("stat {}: {}", e.path, sysErrorText(errno));
    if (S_ISDIR(st.st_mode)) {
      // Following a link to a directory could loop or pull in a whole other tree.
      if (log) log->warnf("skipping \"{}\" in the zip archive: it is a link to a directory", e.path);
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO or a device would block or never end.
      if (log) log->warnf("skipping \"{}\" in the zip archive: it is not a regular file", e.path);
      return {};
    }
    // Device and inode are compared instead of paths, so the output is recognised under its
    // temporary name as well as through a link. Without this test the archive would be fed its own
    // growing content.
    if (st.st_dev == self.st_dev && st.st_ino == self.st_ino) return {};
    if (replacing && st.st_dev == old.st_dev && st.st_ino == old.st_ino) return {};
    ::fcntl(in.fd, F_SETFL, 0);

    // rel is empty only when the walk's root is itself a file: for "/a/b.txt" rfind gives 2 and
    // the entry is named "b.txt". With no slash, npos + 1 wraps to 0 and the whole path is the
    // name.
    std::string name = e.rel.empty() ? e.path.substr(e.path.rfind('/') + 1) : e.rel;
    std::unique_ptr<archive_entry, EntryFree> ent(la->entry_new());
    la->entry_set_pathname_utf8(ent.get(), name.c_str());
    la->entry_set_filetype(ent.get(), AE_IFREG);
    la->entry_set_perm(ent.get(), 0644);
    la->entry_set_size(ent.get(), st.st_size);
    // libarchive's status codes go down as they get worse, from OK at 0 through WARN to FAILED and
    // FATAL, so "below WARN" lets warnings pass and stops on real failures.
    if (la->write_header(a.get(), ent.get()) < ARCHIVE_WARN) {
      return Error::make("zip {}: {}", name, archiveErr(a.get()));
    }
    for (;;) {
      ssize_t n = ::read(in.fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::make("read {}: {}", e.path, sysErrorText(errno));
      }
      if (n == 0) break;
      if (la->write_data(a.get(), buf.data(), static_cast<size_t>(n)) < 0) {
        return Error::make("zip {}: {}", name, archiveErr(a.get()));
      }
    }
    if (la->write_finish_entry(a.get()) < ARCHIVE_WARN) return Error::make("zip {}: {}", name, archiveErr(a.get()));
    return {};
  });

  // Closing writes the zip's central directory, without which readers cannot list the entries, so
  // it happens even after a failed walk. If both failed, the walk's error is reported as the
  // earlier cause.
  if (la->write_close(a.get()) != ARCHIVE_OK) return walkErr ? walkErr : Error(archiveErr(a.get()));
  // The archive object has to go before commit(), which closes the descriptor it was opened on.
  a.reset();
  // A walk that failed half-way still leaves the archive of what it had read, complete.
  Error commitErr = out->commit();
  return walkErr ? walkErr : commitErr;
}

namespace {

// Opens the directory rel below base, one component at a time and never through a link.
// With create, missing components are made (0755).
Result<Fd> openBelow(int base, std::string_view rel, bool create, const std::string& target) {
  // A duplicate gives the caller a descriptor of its own to close, and base stays open for later
  // entries. An empty rel returns this duplicate as it is. rel must not contain "..", which would
  // be followed here; ExtractTarGz rejects such names first.
  Fd cur(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (cur.fd < 0) return failf("open {}: {}", target, sysErrorText(errno));
  size_t i = 0;
  // For "a/b" the first pass takes "a" and sets i to 2, the second takes "b" and sets i to 4, past
  // the end. Doubled or trailing slashes give empty components, which are skipped.
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string comp(rel.substr(i, j - i));
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    // EEXIST is accepted whatever holds the name; the openat below then decides whether it is a
    // real directory.
    if (create && ::mkdirat(cur.fd, comp.c_str(), 0755) != 0 && errno != EEXIST) {
      return failf("mkdir {}: {}", target, sysErrorText(errno));
    }
    Fd next(::openat(cur.fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      // Saved because fstatat may overwrite errno. The second look serves only to word the error:
      // the open has already been refused, and a link deserves a clearer message than the
      // system's.
      int err = errno;
      struct stat st {};
      if (::fstatat(cur.fd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return failf("open {}: refusing to go through the symbolic link \"{}\"", target, comp);
      }
      return failf("open {}: {}", target, sysErrorText(err));
    }
    // The move closes the parent's descriptor, so depth does not add open files.
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

// Handles entries in stored order, and that order matters: only directory entries create
// directories, so a file whose parent neither exists nor came earlier in the archive is an error.
Error ExtractTarGz(const std::string& archivePath, const std::string& dest, log::Logger* log) {
  if (auto api = archiveApi(); !api) return api.error();
  std::unique_ptr<archive, ReadArchiveFree> a(la->read_new());
  la->read_support_filter_gzip(a.get());
  la->read_support_format_tar(a.get());
  if (la->read_open_filename(a.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Error(archiveErr(a.get()));
  }
  // Without this a plain tar (or anything else) would be read as if it were compressed.
  if (la->filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return Error("gzip: invalid header");

  const std::string cleanDest = cleanPath(dest);
  Fd destFd;
  // Opens dest once, at the first entry that needs it. An archive that is rejected before that, or
  // that holds only skipped entries, leaves no new directory behind.
  auto openDest = [&](bool create) -> Error {
    if (destFd.fd >= 0) return {};
    if (create) {
      if (Error e = CreateDirIfNotExists(cleanDest, false)) return e;
    }
    destFd = Fd(::open(cleanDest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.fd < 0) return Error::make("open {}: {}", cleanDest, sysErrorText(errno));
    return {};
  };

  // Most archives put many files in the same directory: keep the last one open.
  std::string cachedRel;
  // Validity is judged by this descriptor and not by cachedRel alone, since cachedRel starts out
  // empty, which is also the parent of a top-level file.
  Fd cachedDir;
  std::vector<char> buf(1 << 16);

  for (;;) {
    archive_entry* ent = nullptr;
    int r = la->read_next_header(a.get(), &ent);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Error(archiveErr(a.get()));

    // The name as stored; the UTF-8 form when it cannot be given in the current locale.
    const char* rawName = la->entry_pathname(ent);
    if (!rawName) rawName = la->entry_pathname_utf8(ent);
    if (!rawName || !*rawName) return Error("invalid entry in archive: it has no usable name");
    std::string name = rawName;
    // Cleaning first exposes hidden climbs: "a/../../x" becomes "../x" and is refused, while
    // "a/../b" becomes "b" and is accepted. A leading slash is tested on the raw name.
    std::string rel = cleanPath(name);
    if (name.starts_with('/') || rel == ".." || rel.starts_with("../")) {
      return Error::make("invalid entry \"{}\" in archive: its path leaves the destination \"{}\"", name, dest);
    }
    // Used for messages only; the files themselves are reached through descriptors and relative
    // names.
    std::string target = rel == "." ? cleanDest : cleanPath(cleanDest + "/" + rel);
    mode_t type = la->entry_filetype(ent);

    if (type == AE_IFDIR) {
      if (Error e = openDest(true)) return e;
      auto d = openBelow(destFd.fd, rel == "." ? "" : rel, true, target);
      if (!d) return d.error();
      continue;
    }
    // A tar hard link can carry the regular-file type, so the type alone would let it through as a
    // file. The body of a skipped entry is passed over by the next read_next_header.
    if (type != AE_IFREG || la->entry_hardlink(ent) != nullptr) {
      if (log) log->debugf("skipping \"{}\" from {}: not a regular file or directory", name, archivePath);
      continue;
    }

    // A file entry does not create dest. If it cannot be opened, the message names the file and
    // reports a missing path.
    if (Error e = openDest(false)) return Error::make("open {}: {}", target, sysErrorText(ENOENT));
    auto slash = rel.rfind('/');
    // For "a/b/c.txt" the last slash is at 3, giving parent "a/b" and base "c.txt". Only the
    // parent is walked by openBelow; the base is left to the openat below.
    std::string parentRel = slash == std::string::npos ? "" : rel.substr(0, slash);
    std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (cachedDir.fd < 0 || cachedRel != parentRel) {
      auto d = openBelow(destFd.fd, parentRel, false, target);
      if (!d) return d.error();
      cachedDir = std::move(*d);
      cachedRel = parentRel;
    }
    // O_NOFOLLOW covers the last component, as openBelow does for those before it. The stored
    // permissions are not applied: the mode is 0666 less the umask.
    Fd out(::openat(cachedDir.fd, base.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) {
      int err = errno;
      if (err == ELOOP) return Error::make("open {}: refusing to write through a symbolic link", target);
      return Error::make("open {}: {}", target, sysErrorText(err));
    }
    for (;;) {
      la_ssize_t n = la->read_data(a.get(), buf.data(), buf.size());
      if (n < 0) return Error(archiveErr(a.get()));
      if (n == 0) break;
      // write may take fewer bytes than offered, so the rest is offered again from off until the
      // whole block is out.
      size_t off = 0;
      while (off < static_cast<size_t>(n)) {
        ssize_t w = ::write(out.fd, buf.data() + off, static_cast<size_t>(n) - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return Error::make("write {}: {}", target, sysErrorText(errno));
        }
        off += static_cast<size_t>(w);
      }
    }
  }
  return {};
}

}  // namespace vn::utils
