/*
 * Computes MD5 digests as lower-case hex, for text in memory or for a file, optionally leaving out
 * the white space around the file's content. Every digest passes through a context from newMd5,
 * which needs the function table that crypto() fills once per process. A regular file is trimmed
 * by finding two offsets, first from the front and then from the back, and the bytes between them
 * are hashed in chunks. Other inputs are collected in memory and handed to the string function.
 */
#include "utils/md5.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/fd.h"
#include "utils/text.h"

namespace vn::utils {

namespace {

// libcrypto is opened on the first digest, not linked: commands that compute none (most of
// them) never load OpenSSL, as with the HTTP and websocket clients.
struct Crypto {
  // decltype does not evaluate its operand, so naming the OpenSSL functions here takes their types
  // from the header without creating a link dependency.
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

const Crypto* crypto() {
  // The initialiser runs once, even with concurrent callers, and its result is kept: after a
  // failed load, later calls get null without trying again. The handle is not closed, so the
  // pointers stay valid.
  static const Crypto* loaded = []() -> const Crypto* {
    void* h = ::dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
    if (!h) return nullptr;
    static Crypto c;
    c.ctxNew = reinterpret_cast<decltype(c.ctxNew)>(::dlsym(h, "EVP_MD_CTX_new"));
    c.ctxFree = reinterpret_cast<decltype(c.ctxFree)>(::dlsym(h, "EVP_MD_CTX_free"));
    c.md5 = reinterpret_cast<decltype(c.md5)>(::dlsym(h, "EVP_md5"));
    c.init = reinterpret_cast<decltype(c.init)>(::dlsym(h, "EVP_DigestInit_ex"));
    c.update = reinterpret_cast<decltype(c.update)>(::dlsym(h, "EVP_DigestUpdate"));
    c.final = reinterpret_cast<decltype(c.final)>(::dlsym(h, "EVP_DigestFinal_ex"));
    if (!c.ctxNew || !c.ctxFree || !c.md5 || !c.init || !c.update || !c.final) return nullptr;
    return &c;
  }();
  return loaded;
}

// Can use crypto() unchecked: unique_ptr skips the deleter for null, and a non-null context exists
// only after the table was loaded.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { crypto()->ctxFree(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Gives an empty pointer when the library, the allocation or the initialisation fails, so callers
// must test it before hashing.
Ctx newMd5() {
  const Crypto* k = crypto();
  if (!k) return Ctx();
  Ctx c(k->ctxNew());
  if (c && k->init(c.get(), k->md5(), nullptr) != 1) c.reset();
  return c;
}

void digestUpdate(EVP_MD_CTX* c, const void* data, size_t n) { crypto()->update(c, data, n); }

// Finishes the context, which takes no more data afterwards. MD5 yields 16 bytes, hence 32
// characters; a byte 0xA7 becomes "a7", high half first.
std::string hexDigest(EVP_MD_CTX* c) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  crypto()->final(c, md, &n);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 0xF];
  }
  return out;
}

// Takes the reason from errno, so call it directly after the failed system call.
Error readError(const std::string& path) { return Error::make("read {}: {}", path, sysErrorText(errno)); }

// Reads [off, off+len) fully (short only at end of file).
Result<size_t> preadFull(int fd, char* buf, size_t len, off_t off, const std::string& path) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, off + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(readError(path));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Offset of the first byte after the white space that opens the file (bounded by size).
Result<off_t> leadingSpaceEnd(int fd, off_t size, const std::string& path) {
  std::vector<char> buf(64 * 1024);
  off_t pos = 0;
  while (pos < size) {
    auto n = preadFull(fd, buf.data(), buf.size(), pos, path);
    if (!n) return fail(n.error());
    std::string_view w(buf.data(), *n);
    bool eof = pos + static_cast<off_t>(*n) >= size;
    size_t i = 0;
    // Stop decoding 3 bytes short of a window edge so a character is never cut, unless at the end.
    while (i < w.size() && (eof || i + 4 <= w.size())) {
      DecodedRune r = decodeRune(w, i);
      if ((r.len == 1 && r.cp == 0xFFFD) || !isUnicodeSpace(r.cp)) return pos + static_cast<off_t>(i);
      i += r.len;
    }
    if (*n == 0) break;
    // Up to 3 undecoded bytes are read again with the next window: 65536 one-byte spaces stop at i
    // = 65533, and the next read starts there.
    pos += static_cast<off_t>(i);
    if (eof && i >= w.size()) break;
  }
  return size;
}

// Offset just past the last byte that is not trailing white space (at least floor).
Result<off_t> trailingSpaceStart(int fd, off_t floor, off_t size, const std::string& path) {
  std::vector<char> buf(64 * 1024);
  off_t end = size;
  while (end > floor) {
    // The window ends at end and reaches back at most one buffer, never before floor.
    off_t start = end - static_cast<off_t>(buf.size()) > floor ? end - static_cast<off_t>(buf.size()) : floor;
    auto n = preadFull(fd, buf.data(), static_cast<size_t>(end - start), start, path);
    if (!n) return fail(n.error());
    std::string_view w(buf.data(), *n);
    bool atFloor = start == floor;
    size_t e = w.size();
    // Mirror of the forward scan: a character may be cut at the window's start, so the last 3
    // bytes wait for the preceding window unless this one begins at floor.
    while (e > 0 && (atFloor || e >= 4)) {
      DecodedRune r = decodeLastRune(w, e);
      if ((r.len == 1 && r.cp == 0xFFFD) || !isUnicodeSpace(r.cp)) return start + static_cast<off_t>(e);
      e -= r.len;
    }
    if (atFloor && e == 0) return floor;
    end = start + static_cast<off_t>(e);
  }
  return floor;
}

}  // namespace

std::string CalculateMd5SumOnString(std::string_view text) {
  Ctx c = newMd5();
  if (!c) return {};
  digestUpdate(c.get(), text.data(), text.size());
  return hexDigest(c.get());
}

Result<std::string> CalculateMd5SumOnFile(const std::string& path, bool trim) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return failf("open {}: {}", path, sysErrorText(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(readError(path));
  if (S_ISDIR(st.st_mode)) return failf("read {}: is a directory", path);

  // Checked before any content is read, because CalculateMd5SumOnString reports the same failure
  // only as an empty string.
  Ctx c = newMd5();
  if (!c) return fail("md5: cannot initialise the digest (libcrypto.so.3 cannot be loaded)");

  if (!S_ISREG(st.st_mode)) {
    // Pipes and the like have no size to seek by: read them whole.
    std::string all;
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = ::read(f.fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(readError(path));
      }
      if (n == 0) break;
      all.append(buf.data(), static_cast<size_t>(n));
    }
    return CalculateMd5SumOnString(trim ? trimUnicodeSpace(all) : std::string_view(all));
  }

  off_t begin = 0;
  off_t end = st.st_size;
  if (trim) {
    auto b = leadingSpaceEnd(f.fd, end, path);
    if (!b) return fail(b.error());
    begin = *b;
    // Searching from begin keeps the range valid: a file of only white space gives begin == end
    // and the digest of no bytes. For "  ab\n" the range is 2 to 4.
    auto e = trailingSpaceStart(f.fd, begin, end, path);
    if (!e) return fail(e.error());
    end = *e;
  }
  ::posix_fadvise(f.fd, begin, end - begin, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buf(1 << 20);
  off_t pos = begin;
  while (pos < end) {
    // Capped at end so that trimmed trailing bytes stay out of the digest.
    size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), end - pos));
    ssize_t n = ::pread(f.fd, buf.data(), want, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(readError(path));
    }
    if (n == 0) break;  // the file shrank while we read it
    digestUpdate(c.get(), buf.data(), static_cast<size_t>(n));
    pos += n;
  }
  return hexDigest(c.get());
}

}  // namespace vn::utils
