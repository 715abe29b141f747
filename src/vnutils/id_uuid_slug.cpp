/*
 * Turns text typed by a user into a slug and works out the display name that goes with it. The
 * text passes through folding (case and accents), character replacement and separator collapsing,
 * and only then is it matched against the pattern. A uniqueness callback may replace the slug
 * after that match, and a missing name is derived from the final slug, so the order of these steps
 * matters. Failures come back in the result's err, not as exceptions.
 */
#include "vnutils/id_uuid_slug.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include <re2/re2.h>

#include "utils/text.h"

namespace vn::vnutils {

// The dash is absent from the list: a typed dash passes through as it is, and the collapsing step
// merges it with separators produced next to it.
const std::vector<std::string>& defaultSlugReplacedChars() {
  static const std::vector<std::string> chars = {
      "_", " ", ".", "@", "|", "*", "$", "\u20ac", "#", "+", "%", "\"", "'", "!", "?",
      ",", ";", ":", "<", ">", "~", "/", "\\",     "{", "}", "(", ")",  "[", "]",
  };
  return chars;
}

bool isNonSpacingMark(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_MN;
}

namespace {

// utf8proc_map hands back a malloc'ed buffer that the caller must release with free, so the
// default deleter would not do.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// The input length is passed explicitly, so in needs no terminator and a NUL byte inside it does
// not end the mapping. A negative result is a utf8proc error code, for instance for invalid UTF-8,
// and there is then no buffer to free.
Result<std::string> utf8Map(const std::string& in, utf8proc_option_t opts) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()), static_cast<utf8proc_ssize_t>(in.size()), &out,
                   static_cast<utf8proc_option_t>(opts | UTF8PROC_STABLE));
  if (n < 0) return fail(utf8proc_errmsg(n));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> guard(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

void appendUtf8(std::string& s, char32_t c) {
  utf8proc_uint8_t b[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), b);
  s.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

// Lower case (simple mappings), NFD, marks removed, NFC.
Result<std::string> foldToSlugText(std::string_view src) {
  // Bytes that are not UTF-8 pass the lower-casing unchanged; the decomposition refuses them.
  auto nfd = utf8Map(utils::toLowerUnicode(src), UTF8PROC_DECOMPOSE);
  if (!nfd) return nfd;
  std::string bare;
  bare.reserve(nfd->size());
  for (size_t i = 0; i < nfd->size();) {
    utils::DecodedRune r = utils::decodeRune(*nfd, i);
    // Decomposition has split "é" into "e" and U+0301, and dropping the mark leaves "e". A letter
    // without a decomposition, such as "đ", survives this loop and is later refused by the default
    // pattern.
    if (!isNonSpacingMark(r.cp)) bare.append(*nfd, i, r.len);
    i += r.len;
  }
  return utf8Map(bare, UTF8PROC_COMPOSE);
}

// At a given position the first matching entry of chars wins, not the longest, so an entry that is
// a prefix of another must come after it to let the longer one match. Empty entries are skipped,
// as they would match everywhere without advancing i.
std::string replaceChars(std::string_view s, const std::vector<std::string>& chars, std::string_view sep) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto& c : chars) {
      if (!c.empty() && s.substr(i).starts_with(c)) {
        out += sep;
        i += c.size();
        hit = true;
        break;
      }
    }
    // Copying single bytes is enough: in valid UTF-8 a whole character never matches in the middle
    // of another one, so a multi-byte entry such as the euro sign is only hit at its start.
    if (!hit) out += s[i++];
  }
  return out;
}

// With "-", the text "a - b" arrives as "a---b" and leaves as "a-b". Separators at the ends are
// reduced to one but not removed: "(a)" becomes "-a-".
std::string collapseSeparators(std::string_view s, std::string_view sep) {
  if (sep.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i).starts_with(sep)) {
      out += sep;
      while (s.substr(i).starts_with(sep)) i += sep.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty from would be found at the same position again and again, and the loop would not end.
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// "my-app" gives "My app". A slug made only of separators becomes blank, is trimmed to nothing and
// gives an empty name.
std::string nameFromSlug(const std::string& slug, std::string_view sep) {
  std::string name(utils::trimUnicodeSpace(replaceAll(slug, sep, " ")));
  if (name.empty()) return name;
  utils::DecodedRune first = utils::decodeRune(name, 0);
  // A one-byte U+FFFD stands for a byte that could not be decoded, as the real character takes
  // three bytes in UTF-8. The name is then returned without a change of case.
  if (first.len == 1 && first.cp == 0xFFFD) return name;
  std::string out;
  appendUtf8(out, static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(first.cp))));
  out.append(name, first.len, std::string::npos);
  return out;
}

}  // namespace

SlugResult CheckAndSetUniqueSlugExt(std::string_view slug, std::string_view name, bool forceUnique,
                                    const std::vector<std::string>& replacedChars, const UniqueSlugFn& unique,
                                    std::string_view separator, std::string_view pattern, std::string_view errText,
                                    const std::vector<std::any>& args) {
  SlugResult res;
  std::string_view tslug = utils::trimUnicodeSpace(slug);
  std::string_view tname = utils::trimUnicodeSpace(name);
  if (tslug.empty() && tname.empty()) {
    res.err = Error("at least name or slug must be set");
    return res;
  }
  bool fromName = tslug.empty();
  auto folded = foldToSlugText(fromName ? tname : tslug);
  if (!folded) {
    res.err = Error::make("cannot transform name to slug: {}", folded.error().message());
    return res;
  }
  std::string built = collapseSeparators(replaceChars(*folded, replacedChars, separator), separator);

  // The pattern comes from the caller, so it is compiled on every call, and a malformed one is
  // reported with RE2's own message and no slug.
  RE2 re{re2::StringPiece(pattern.data(), pattern.size())};
  if (!re.ok()) {
    res.err = Error(re.error());
    return res;
  }
  // PartialMatch accepts a match anywhere in the text; a pattern meant for the whole slug must
  // carry its own ^ and $, as the default one does.
  if (!RE2::PartialMatch(built, re)) {
    res.slug = std::move(built);
    res.err = Error(std::string(errText));
    return res;
  }

  if (unique && (forceUnique || fromName)) {
    // The callback's slug is not matched against the pattern again, so the callback must keep to
    // the allowed characters itself. Its own error text is replaced by the fixed message.
    auto u = unique(built, args);
    if (!u) {
      res.err = Error("cannot build a unique slug");
      return res;
    }
    built = std::move(*u);
  }
  // The name has to be derived before built is moved from. It follows the slug after uniqueness:
  // "my-app-2" gives "My app 2".
  res.name = tname.empty() ? nameFromSlug(built, separator) : std::string(tname);
  res.slug = std::move(built);
  return res;
}

SlugResult CheckAndSetSlug(std::string_view slug, std::string_view name, bool forceUnique) {
  return CheckAndSetUniqueSlugExt(slug, name, forceUnique, defaultSlugReplacedChars(), nullptr, kDefaultSlugSeparator,
                                  kDefaultSlugPattern, kDefaultSlugError);
}

}  // namespace vn::vnutils
