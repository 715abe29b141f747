// Path helpers: existence test, the running program's directory, and the expansion of "~/" and
// ${NAME} references in paths given by the user (the log file name, for one).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vn::vnutils {

// False only when the path does not exist; true when it exists or cannot be examined for
// another reason (permission, a file used as a directory).
bool Exists(const std::string& path);

// Directory of the running program's executable, links resolved; "" when the system cannot
// tell it.
std::string GetExePath();

struct ResolvedPath {
  // Fully expanded and cleaned text; on error, the text as replaced up to the failing reference.
  std::string path;
  // Empty when every reference was expanded; else "ERROR: <NAME> env variable not defined".
  Error err;
  // The name of the reference that had no value, when err is set.
  std::string undefinedVar;

  bool ok() const { return !err; }
};

// Expands a leading "~/" (from the user database; left as it is when the user cannot be looked
// up) and every ${NAME} (EXEPATH: GetExePath(); else the environment variable NAME, which must
// be set and not empty; an EXEPATH that cannot be told fails the same way), then cleans the
// result lexically. Values are inserted literally and
// never expanded again. "" gives "" without error.
ResolvedPath ResolveEnvVar(std::string_view path);

}  // namespace vn::vnutils
