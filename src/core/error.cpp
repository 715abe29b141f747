/*
 * Turns errno values into message text and call stacks into printable traces. withStack leaves the
 * original error alone: it copies it and fills the copy's stack through currentStackTrace.
 */
#include "core/error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ascii.h"

namespace vn {

Error Error::withStack() const {
  Error e = *this;
  // Skips two frames, currentStackTrace's own and this method's, so that the trace starts at the
  // caller.
  e.stack_ = currentStackTrace(2);
  return e;
}

std::string sysErrorText(int err) {
  // strerrordesc_np, unlike strerror, shares no buffer between threads and is never translated.
  const char* d = strerrordesc_np(err);
  std::string s = d ? d : "Unknown error " + std::to_string(err);
  if (!s.empty()) s[0] = toLowerAscii(s[0]);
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
        // The demangler returns malloc'd memory, hence std::free. A plain C symbol fails to
        // demangle and keeps its raw name.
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
