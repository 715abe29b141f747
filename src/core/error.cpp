#include "core/error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vn {

Error Error::withStack() const {
  Error e = *this;
  e.stack_ = currentStackTrace(2);
  return e;
}

std::string sysErrorText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string currentStackTrace(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  for (int i = skip; i < n; ++i) {
    Dl_info info{};
    std::string name = "??";
    std::string file = "??";
    if (dladdr(frames[i], &info)) {
      if (info.dli_fname) file = info.dli_fname;
      if (info.dli_sname) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                   std::free);
        name = (status == 0 && dem) ? dem.get() : info.dli_sname;
      }
    }
    out += fmt::format("{}\n\t{} [{}]\n", name, file, frames[i]);
  }
  return out;
}

}  // namespace vn
