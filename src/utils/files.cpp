#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vn::utils {

namespace {
std::string errnoText() { return std::strerror(errno); }
}  // namespace

Error writeFileAtomic(const std::string& path, std::string_view data, mode_t modeIfNew) {
  mode_t mode = modeIfNew;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error::make("open {}: is a directory", path);
    mode = st.st_mode & 07777;
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Error::make("open {}: {}", path, errnoText());
  auto cleanup = [&](const std::string& what) {
    Error e = Error::make("{} {}: {}", what, path, errnoText());
    ::close(fd);
    ::unlink(tmpl.c_str());
    return e;
  };
  if (::fchmod(fd, mode) != 0) return cleanup("chmod");
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup("write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return cleanup("sync");
  if (::close(fd) != 0) {
    Error e = Error::make("close {}: {}", path, errnoText());
    ::unlink(tmpl.c_str());
    return e;
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    Error e = Error::make("rename {}: {}", path, errnoText());
    ::unlink(tmpl.c_str());
    return e;
  }
  return {};
}

Error WriteJsonFile(const std::string& path, const ojson& v) { return writeFileAtomic(path, toFileJson(v), 0600); }
Error WriteJsonFile(const std::string& path, const nlohmann::json& v) {
  return writeFileAtomic(path, toFileJson(v), 0600);
}

}  // namespace vn::utils
