/*
 * Answers questions about paths on disk and expands home and variable references in path text. The
 * expansion first records where the references stand, then finds a value for the names, then
 * splices the values in, so a value that itself contains "${" stays literal. The executable's
 * directory feeds the EXEPATH reference, and an empty answer there fails just as an unset variable
 * does.
 */
#include "vnutils/filepath.h"

#include "core/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include <re2/re2.h>

#include "utils/files.h"

namespace vn::vnutils {

bool Exists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone gives ENOENT and counts as not
  // existing.
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

std::string GetExePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer is taken as
  // truncated.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  // The kernel's text already has its links resolved; realpath settles the rare bind-mount case.
  if (char* real = ::realpath(buf.c_str(), nullptr)) {
    buf = real;
    std::free(real);
  }
  auto slash = buf.rfind('/');
  if (slash == std::string::npos) return {};
  // A program directly under the root, such as "/app", has its slash at 0 and gives "/" instead of
  // an empty text.
  return slash == 0 ? "/" : buf.substr(0, slash);
}

namespace {

// Byte offsets refer to text after the "~/" step, which must not change between the scan and the
// splice.
struct Ref {
  size_t pos;
  size_t len;
  std::string name;
};

}  // namespace

ResolvedPath ResolveEnvVar(std::string_view input) {
  ResolvedPath res;
  if (input.empty()) return res;
  std::string text(input);
  if (text.size() > 2 && text.starts_with("~/")) {
    if (auto home = homeDir()) text = utils::cleanPath(*home + "/" + text.substr(2));
  }

  static const RE2 refRe("(\\$\\{([^}]+)\\})");
  std::vector<Ref> refs;
  re2::StringPiece rest(text);
  re2::StringPiece whole, name;
  // rest, whole and name are views into text, so subtracting the data pointers gives the offset.
  while (RE2::FindAndConsume(&rest, refRe, &whole, &name)) {
    refs.push_back({static_cast<size_t>(whole.data() - text.data()), whole.size(), std::string(name)});
  }

  // Values are looked up once per name, in order of appearance; the first missing one stops.
  std::map<std::string, std::string> values;
  std::string failed;
  for (const auto& r : refs) {
    if (values.contains(r.name)) continue;
    std::string v;
    if (r.name == "EXEPATH") {
      v = GetExePath();
    } else if (const char* e = std::getenv(r.name.c_str())) {
      v = e;
    }
    if (v.empty()) {
      failed = r.name;
      break;
    }
    values.emplace(r.name, std::move(v));
  }

  // One pass over the text: a value is never searched for references again.
  std::string out;
  size_t pos = 0;
  for (const auto& r : refs) {
    auto it = values.find(r.name);
    // A failed lookup leaves its reference as written, while names already found are still
    // replaced after it: with A=x and B unset, "${A}/${B}/${A}" gives "x/${B}/x".
    if (it == values.end()) continue;
    out.append(text, pos, r.pos - pos);
    out += it->second;
    pos = r.pos + r.len;
  }
  out.append(text, pos, std::string::npos);

  if (!failed.empty()) {
    res.path = std::move(out);
    res.undefinedVar = failed;
    res.err = Error::make("ERROR: {} env variable not defined", failed);
    return res;
  }
  res.path = utils::cleanPath(out);
  return res;
}

}  // namespace vn::vnutils
