// The `.gitignore` of a package, matched the way git matches it.
//
// Paths are relative to the directory that holds the `.gitignore` ("a/b/c.txt", no leading
// "./"), so that no pattern can reach a directory above the package. Supported: blank lines,
// comments, "\" escapes (also of trailing blanks, "#" and "!"), negation, directory patterns
// ("build/"), anchoring (a "/" at the start or in the middle), "*", "?", "[...]" with ranges,
// "!"/"^" negation and the POSIX classes, and "**" (leading "**/", trailing "/**", "/**/").
// As in git, a file below an excluded directory stays excluded whatever a later "!" says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vn::cmd {

class GitIgnore {
 public:
  GitIgnore() = default;  // no rules: nothing is ignored

  // The patterns of a `.gitignore` text. A pattern that git could never match as written (an
  // unterminated "[...]", an unknown "[:class:]", a trailing lone "\") makes the whole text an
  // error naming its line: a half-read file would silently track or hide the wrong files.
  static Result<GitIgnore> compile(std::string_view text);
  // The same for a file; a read error is returned.
  static Result<GitIgnore> compileFile(const std::string& path);

  // Whether the path is ignored; isDir tells whether its last element is a directory.
  bool ignored(std::string_view relPath, bool isDir) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;  // without "!", leading "/" and trailing "/"
    bool negate = false;
    bool dirOnly = false;
    bool basename = false;  // no "/" in the pattern: matched against the last element only
  };
  // The verdict of the last rule matching this one path (its parents not considered):
  // 1 excluded, 0 re-included, -1 no rule.
  int verdict(std::string_view relPath, bool isDir) const;

  std::vector<Rule> rules_;
};

// Git's wildmatch in pathname mode: "*", "?" and "[...]" never match "/", "**" between
// slashes (or at an end) matches any number of elements. Exposed for its tests.
bool wildmatch(std::string_view pattern, std::string_view text);

}  // namespace vn::cmd
