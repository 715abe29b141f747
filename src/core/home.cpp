#include "core/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vn {

Result<std::string> homeDir() {
  // $HOME first: it is what the user (and a test harness) set for this session.
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
  passwd pw{};
  passwd* res = nullptr;
  uid_t uid = ::getuid();
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res || !pw.pw_dir || !*pw.pw_dir)
    return failf("user: unknown userid {}", uid);
  return std::string(pw.pw_dir);
}

}  // namespace vn
