/*
 * Turns the text of an ignore file into an ordered list of rules and tells whether a relative path
 * is ignored by them. Compiling strips the marks around a pattern into flags and rejects malformed
 * ones, so the stored patterns are already checked when matching starts. A query asks for a
 * verdict on each parent directory from the top down, then on the path itself, and each verdict
 * runs the recursive matcher over the rules from last to first. The check and the matcher share
 * one bracket reader, so they agree on where a set ends.
 */
#include "cmd/local/gitignore.h"

#include <cctype>

#include "utils/files.h"

namespace vn::cmd {

namespace {

constexpr size_t npos = std::string_view::npos;

// Beyond match and mismatch, two results prune the search. kAbortAll means that starting later in
// the text cannot help, so the enclosing stars stop too. kAbortToStarStar means that a single star
// ran into a "/", which only an enclosing "**" can get past.
enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// cls is the bare name without its colons, compared case-sensitively. known separates "c is not in
// the class" from "there is no such class", which both return false.
bool inClass(std::string_view cls, unsigned char c, bool& known) {
  known = true;
  if (cls == "alnum") return std::isalnum(c);
  if (cls == "alpha") return std::isalpha(c);
  if (cls == "blank") return c == ' ' || c == '\t';
  if (cls == "cntrl") return std::iscntrl(c);
  if (cls == "digit") return std::isdigit(c);
  if (cls == "graph") return std::isgraph(c);
  if (cls == "lower") return std::islower(c);
  if (cls == "print") return std::isprint(c);
  if (cls == "punct") return std::ispunct(c);
  if (cls == "space") return std::isspace(c);
  if (cls == "upper") return std::isupper(c);
  if (cls == "xdigit") return std::isxdigit(c);
  known = false;
  return false;
}

enum class Bracket { kOk, kUnterminated, kBadClass };

// Reads the bracket expression opening at pat[p] ('['); on success end is its closing ']' and
// matched tells whether c is in the set (negation already applied). The first character of the
// set may be a literal ']', as in git.
Bracket readBracket(std::string_view pat, size_t p, unsigned char c, size_t& end, bool& matched) {
  const size_t n = pat.size();
  if (++p >= n) return Bracket::kUnterminated;
  unsigned char pc = pat[p];
  if (pc == '^') pc = '!';
  const bool negated = pc == '!';
  if (negated) {
    if (++p >= n) return Bracket::kUnterminated;
    pc = pat[p];
  }
  // Zero means that no range can start here, which makes a "-" in first place an ordinary member.
  unsigned char prev = 0;
  bool in = false;
  // The test comes after the body, so a "]" in first place is read as a member: "[]a]" holds "]"
  // and "a".
  do {
    if (pc == '\\') {
      if (++p >= n) return Bracket::kUnterminated;
      pc = pat[p];
      if (c == pc) in = true;
    } else if (pc == '-' && prev && p + 1 < n && pat[p + 1] != ']') {
      pc = pat[++p];
      if (pc == '\\') {
        if (++p >= n) return Bracket::kUnterminated;
        pc = pat[p];
      }
      // For "[a-f]" and c = 'd', prev is 'a' and pc is now 'f', so c falls within the range, both
      // ends included.
      if (c <= pc && c >= prev) in = true;
      pc = 0;  // a range is never the start of another range
    } else if (pc == '[' && p + 1 < n && pat[p + 1] == ':') {
      size_t s = p + 2;
      size_t e = s;
      while (e < n && pat[e] != ']') ++e;
      if (e >= n) return Bracket::kUnterminated;
      // In "[[:]" the name is empty and in "[[:x]" no colon precedes the "]". p stays on the "[",
      // so the characters after it are then read as members too.
      if (e == s || pat[e - 1] != ':') {
        // No ":]": the "[" is an ordinary member of the set.
        if (c == '[') in = true;
      } else {
        bool known = false;
        // In "[[:digit:]x]" s is 3 and e is 9, so the name is the 5 characters from 3 on. Reading
        // resumes after the inner "]", at "x".
        if (inClass(pat.substr(s, e - 1 - s), c, known)) in = true;
        if (!known) return Bracket::kBadClass;
        p = e;
        pc = 0;
      }
    } else if (c == pc) {
      in = true;
    }
    prev = pc;
    if (++p >= n) return Bracket::kUnterminated;
    pc = pat[p];
  } while (pc != ']');
  end = p;
  matched = in != negated;
  return Bracket::kOk;
}

// Recurses at stars and loops over the rest. It takes positions instead of shortened views because
// a "**" has to look at the character before it.
Outcome dowild(std::string_view pat, size_t p, std::string_view text, size_t t) {
  const size_t n = pat.size();
  while (p < n) {
    unsigned char pc = pat[p];
    const bool atEnd = t >= text.size();
    const unsigned char tc = atEnd ? 0 : static_cast<unsigned char>(text[t]);
    // With the text used up only a star can still match, and a later start would leave even less
    // text.
    if (atEnd && pc != '*') return kAbortAll;
    switch (pc) {
      case '\\':
        if (++p >= n) return kAbortAll;
        pc = pat[p];
        if (tc != pc) return kNoMatch;
        ++p;
        ++t;
        continue;
      case '?':
        if (tc == '/') return kNoMatch;
        ++p;
        ++t;
        continue;
      case '[': {
        size_t end = 0;
        bool matched = false;
        if (readBracket(pat, p, tc, end, matched) != Bracket::kOk) return kAbortAll;
        if (!matched || tc == '/') return kNoMatch;
        p = end + 1;
        ++t;
        continue;
      }
      case '*': {
        const size_t first = p;
        bool matchSlash = false;
        if (++p < n && pat[p] == '*') {
          while (p < n && pat[p] == '*') ++p;
          const bool before = first == 0 || pat[first - 1] == '/';
          // A "**" that is not a whole path element, as in "a**b", acts like a single star.
          const bool after = p == n || pat[p] == '/' || (pat[p] == '\\' && p + 1 < n && pat[p + 1] == '/');
          if (before && after) {
            // "**/" also matches no directory at all.
            if (p < n && pat[p] == '/' && dowild(pat, p + 1, text, t) == kMatch) return kMatch;
            matchSlash = true;
          }
        }
        if (p == n) {
          if (!matchSlash && text.find('/', t) != npos) return kAbortToStarStar;
          return kMatch;
        }
        if (!matchSlash && pat[p] == '/') {
          size_t slash = text.find('/', t);
          if (slash == npos) return kAbortAll;
          t = slash;  // the loop now matches the two slashes
          continue;
        }
        // Lets the star take one more character per turn. The end of the text needs no try, as the
        // pattern left is not empty and does not begin with a star.
        for (; t < text.size(); ++t) {
          Outcome m = dowild(pat, p, text, t);
          if (m != kNoMatch) {
            if (!matchSlash || m != kAbortToStarStar) return m;
          } else if (!matchSlash && text[t] == '/') {
            return kAbortToStarStar;
          }
        }
        return kAbortAll;
      }
      default:
        if (tc != pc) return kNoMatch;
        ++p;
        ++t;
        continue;
    }
  }
  return t == text.size() ? kMatch : kNoMatch;
}

// Why git could never match the pattern as written, or empty when it can.
std::string patternFault(std::string_view pat) {
  for (size_t p = 0; p < pat.size(); ++p) {
    if (pat[p] == '\\') {
      if (p + 1 >= pat.size()) return "a trailing \"\\\" escapes nothing";
      ++p;
    } else if (pat[p] == '[') {
      size_t end = 0;
      bool matched = false;
      // Only the status and the end count here, so the character passed is arbitrary.
      switch (readBracket(pat, p, 0, end, matched)) {
        case Bracket::kUnterminated:
          return "unterminated \"[\"";
        case Bracket::kBadClass:
          return "unknown character class";
        case Bracket::kOk:
          p = end;
          break;
      }
    }
  }
  return {};
}

// Trailing blanks go unless escaped with "\", as git reads its ignore files.
std::string_view trimTrailingSpaces(std::string_view s) {
  // Start of the current run of spaces, or npos when the last character read was not a plain
  // space. In "a\" followed by two spaces the first space is escaped and stays, and the second is
  // cut.
  size_t cut = npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (cut == npos) cut = i;
    } else if (s[i] == '\\') {
      if (++i >= s.size()) return s;
      cut = npos;
    } else {
      cut = npos;
    }
  }
  return cut == npos ? s : s.substr(0, cut);
}

std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == npos ? path : path.substr(slash + 1);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) { return dowild(pattern, 0, text, 0) == kMatch; }

Result<GitIgnore> GitIgnore::compile(std::string_view text) {
  GitIgnore g;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == npos ? text.size() : nl + 1);
    ++lineNo;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tested before trimming, so "#" opens a comment only in the first column. A line of nothing
    // but spaces gets past this and is dropped below, once it is trimmed to nothing.
    if (line.empty() || line.front() == '#') continue;
    line = trimTrailingSpaces(line);
    Rule r;
    if (line.starts_with('!')) {
      r.negate = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      r.dirOnly = true;
      line.remove_suffix(1);
    }
    // Has to sit between the two strips: the trailing "/" of "build/" must not anchor the pattern,
    // while the leading "/" of "/build" must.
    r.basename = line.find('/') == npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) continue;
    if (std::string why = patternFault(line); !why.empty())
      return failf("line {}: {} in the pattern \"{}\"", lineNo, why, line);
    r.pattern = std::string(line);
    g.rules_.push_back(std::move(r));
  }
  return g;
}

Result<GitIgnore> GitIgnore::compileFile(const std::string& path) {
  auto text = utils::readFileText(path);
  if (!text) return fail(text.error());
  return compile(*text);
}

int GitIgnore::verdict(std::string_view relPath, bool isDir) const {
  // The last matching rule wins, so the search runs backwards and stops at the first hit.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dirOnly && !isDir) continue;
    if (wildmatch(it->pattern, it->basename ? lastElement(relPath) : relPath)) return it->negate ? 0 : 1;
  }
  return -1;
}

bool GitIgnore::ignored(std::string_view relPath, bool isDir) const {
  if (rules_.empty() || relPath.empty()) return false;
  // For "a/b/c.txt" this asks about "a", then "a/b". An excluded parent settles the answer before
  // a rule for the file itself is looked at, and this is also how "build/" covers the files below
  // it.
  for (size_t slash = relPath.find('/'); slash != npos; slash = relPath.find('/', slash + 1)) {
    if (verdict(relPath.substr(0, slash), true) == 1) return true;
  }
  return verdict(relPath, isDir) == 1;
}

}  // namespace vn::cmd
