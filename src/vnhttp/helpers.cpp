/*
 * Supplies the text and byte handling around HTTP requests: header tables, query and URL escaping,
 * log renderings, cookies and input streams. Header access goes through canonicalHeaderKey, so
 * lookups do not depend on letter case. Cookies are read from tab-separated lines or Set-Cookie
 * values, reduced to the latest ones and stored as JSON. Apart from the two readers, which keep a
 * descriptor or an offset, the functions hold no state between calls.
 */
#include "vnhttp/helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "core/ascii.h"
#include "core/gofmt.h"
#include "core/json.h"

namespace vn::vnhttp {

namespace {

// Accepts the characters HTTP allows in a token. The test against 0 is needed because strchr also
// finds the terminating zero of its list.
bool isTokenByte(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Expects a character that isHex accepted: 'F' gives 'f' - 'a' + 10 = 15.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return toLowerAscii(c) - 'a' + 10;
}

std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty fields, so positions stay right in tab-separated cookie lines: "a,,b" gives three
// fields and an empty text gives one. The results point into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace

// ---- Header tables -------------------------------------------------------------------------

std::string canonicalHeaderKey(std::string_view name) {
  // A name with a byte outside the token set is used unchanged. Others get a capital at the start
  // and after each hyphen, the rest in lower case: "content-type" becomes "Content-Type" and
  // "ETag" becomes "Etag".
  for (unsigned char c : name) {
    if (!isTokenByte(c)) return std::string(name);
  }
  std::string r(name);
  bool up = true;
  for (char& c : r) {
    c = up ? toUpperAscii(c) : toLowerAscii(c);
    up = c == '-';
  }
  return r;
}

void headerAdd(Header& h, std::string_view name, std::string value) {
  h[canonicalHeaderKey(name)].push_back(std::move(value));
}

void headerSet(Header& h, std::string_view name, std::string value) {
  h[canonicalHeaderKey(name)] = {std::move(value)};
}

void headerDel(Header& h, std::string_view name) { h.erase(canonicalHeaderKey(name)); }

std::string headerGet(const Header& h, std::string_view name) {
  auto it = h.find(canonicalHeaderKey(name));
  if (it == h.end() || it->second.empty()) return "";
  return it->second.front();
}

bool headerHas(const Header& h, std::string_view name) { return h.count(canonicalHeaderKey(name)) != 0; }

// Writes the table as map[Name:[v1 v2] Other:[v]]. Names in masked may have any letter case, and
// each of their values is replaced separately, so the number of values still shows.
std::string headerToString(const Header& h, const std::vector<std::string>& masked) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, vals] : h) {
    if (!first) out += ' ';
    first = false;
    bool mask = false;
    for (const auto& m : masked) {
      if (!m.empty() && canonicalHeaderKey(m) == k) mask = true;
    }
    out += k;
    out += ":[";
    for (size_t i = 0; i < vals.size(); ++i) {
      if (i) out += ' ';
      out += mask ? std::string(kMask) : vals[i];
    }
    out += ']';
  }
  out += ']';
  return out;
}

// ---- Queries and URLs ----------------------------------------------------------------------

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned so that bytes from 0x80 up give a valid index into hex: the two bytes of "é"
  // become %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // An escape cut short ("%4") or with other characters ("%zz") refuses the whole text; "%41"
      // gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Rebuilds the query sorted by name, with the entries added after the values already there:
// "/a?b=2&a=1#f" with a=3 gives "/a?a=1&a=3&b=2". The fragment is dropped.
std::string mergeQuery(std::string_view url, const QueryEntries& entries) {
  auto hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  auto q = url.find('?');
  std::string_view base = q == std::string_view::npos ? url : url.substr(0, q);
  std::string_view raw = q == std::string_view::npos ? std::string_view{} : url.substr(q + 1);

  std::map<std::string, std::vector<std::string>> values;
  if (!raw.empty()) {
    for (auto pair : split(raw, '&')) {
      // Empty pairs, pairs with a semicolon and pairs with a broken escape are left out of the
      // result. A name without "=" gets an empty value, so "x" comes out as "x=".
      if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
      auto eq = pair.find('=');
      auto k = queryUnescape(pair.substr(0, eq));
      auto v = queryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      if (!k || !v) continue;
      values[*k].push_back(*v);
    }
  }
  for (const auto& [k, v] : entries) values[k].push_back(v);

  std::string out(base);
  std::string query;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!query.empty()) query += '&';
      query += queryEscape(k);
      query += '=';
      query += queryEscape(v);
    }
  }
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

std::string escapeURLText(std::string_view url) {
  static const char* hex = "0123456789ABCDEF";
  size_t start = 0;
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    // The scheme and host are copied unchanged; an address with nothing after the host is returned
    // whole.
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  for (size_t i = start; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '#') break;  // a fragment is never sent
    if (c == '%') {
      if (i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])) {
        out += '%';
      } else {
        out += "%25";
      }
      continue;
    }
    if (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<URLParts> parseURL(std::string_view url) {
  auto u = utils::parseURL(url);
  if (!u) return fail(u.error());
  // A port no socket can have is refused here, before any request is built with it.
  if (u->portOrDefault() < 0) return failf("parse {}: invalid port \":{}\" after host", goQuote(url), u->port);
  URLParts p;
  p.scheme = u->scheme;
  // Host names do not depend on letter case, so one spelling lets them be compared as plain text.
  p.host = toLowerAscii(u->host);
  p.port = u->portOrDefault();
  p.path = u->path.empty() ? "/" : u->path;
  return p;
}

// ---- Log renderings ------------------------------------------------------------------------

namespace {
// value in units of 10^-digits, printed with up to digits fraction digits, zeros trimmed.
std::string fixedTrimmed(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string s = std::to_string(value / scale);
  uint64_t frac = value % scale;
  if (frac) {
    std::string f = std::to_string(frac);
    // Puts back the leading zeros that to_string drops: 1050 with 3 digits has the fraction 50,
    // which becomes "050" and is then trimmed to give "1.05".
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  return s;
}
}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  std::string sign;
  uint64_t u;
  if (n < 0) {
    sign = "-";
    // The lowest int64_t has no positive counterpart, so 1 is added before the sign change and
    // again afterwards, in unsigned arithmetic.
    u = static_cast<uint64_t>(-(n + 1)) + 1;
  } else {
    u = static_cast<uint64_t>(n);
  }
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fixedTrimmed(u, 3) + "µs";
  if (u < 1000000000) return sign + fixedTrimmed(u, 6) + "ms";
  // From one second up, minutes and hours are split off and the seconds keep their fraction: 90.5
  // s gives "1m30.5s". Once there are hours, zero minutes are written too: "1h0m0s".
  uint64_t secsNs = u % 60000000000ULL;
  uint64_t mins = u / 60000000000ULL;
  std::string out = sign;
  if (mins >= 60) {
    out += std::to_string(mins / 60) + "h";
    out += std::to_string(mins % 60) + "m";
  } else if (mins > 0) {
    out += std::to_string(mins) + "m";
  }
  out += fixedTrimmed(secsNs, 9) + "s";
  return out;
}

std::string maskSecretsInBody(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  // Only texts that begin like a JSON object or list are parsed; others come back as they are.
  if (i == body.size() || (body[i] != '{' && body[i] != '[')) return std::string(body);
  // Read as the client reads replies, so that a stray byte elsewhere in the text cannot leave
  // its secrets unmasked; a text that still does not read is shown as it came.
  auto parsed = parseJson(body);
  if (!parsed) return std::string(body);
  ojson& v = *parsed;
  bool changed = false;
  std::function<void(ojson&)> walk = [&](ojson& j) {
    if (j.is_object()) {
      for (const char* k : {"private_key", "token", "jwt", "specfile_authorization"}) {
        auto it = j.find(k);
        if (it != j.end() && !it->is_null()) {
          *it = std::string(kMask);
          changed = true;
        }
      }
      // "data" is masked only beside a "key" in the same object; elsewhere it stays, but the walk
      // still goes into it.
      if (j.contains("key")) {
        auto it = j.find("data");
        if (it != j.end() && !it->is_null()) {
          *it = std::string(kMask);
          changed = true;
        }
      }
      for (auto& [k, sub] : j.items()) walk(sub);
    } else if (j.is_array()) {
      for (auto& sub : j) walk(sub);
    }
  };
  walk(v);
  // Without a masked value the original bytes are returned; otherwise the text is written anew in
  // compact form and loses its spacing.
  if (!changed) return std::string(body);
  return toCompactJson(v);
}

// The marker comes on top of limit, so the result can be 11 bytes longer. Mask secrets before
// cutting: a JSON text cut short may no longer parse, and maskSecretsInBody would then return it
// unmasked.
std::string truncatedBody(std::string_view body, size_t limit) {
  if (body.size() <= limit) return std::string(body);
  std::string out(body.substr(0, limit));
  out += " ...[TRUNC]";
  return out;
}

// ---- Cookie file ---------------------------------------------------------------------------

std::string encodeCookieFile(const std::vector<Cookie>& cookies) {
  ojson a = ojson::array();
  for (const auto& c : cookies) {
    ojson o = ojson::object();
    o["name"] = c.name;
    o["value"] = c.value;
    a.push_back(std::move(o));
  }
  return toFileJson(a);
}

// One entry that does not fit refuses the whole file, so no partial list is returned. Other
// members of an entry are ignored.
Result<std::vector<Cookie>> decodeCookieFile(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return fail("invalid cookie file: not a JSON text");
  const ojson& v = *parsed;
  if (!v.is_array()) return fail("invalid cookie file: a list of cookies is expected");
  std::vector<Cookie> out;
  for (const auto& e : v) {
    if (!e.is_object()) return fail("invalid cookie file: a cookie must be an object");
    auto n = e.find("name");
    auto val = e.find("value");
    if (n == e.end() || !n->is_string() || val == e.end() || !val->is_string())
      return fail("invalid cookie file: a cookie needs a text name and a text value");
    out.push_back({n->get<std::string>(), val->get<std::string>()});
  }
  return out;
}

// Picks the cookies to send to url from lines in the Netscape cookie format: domain, subdomain
// flag, path, secure flag, expiry, name and value. Lines with fewer fields are skipped.
std::vector<Cookie> cookiesForURL(const std::vector<std::string>& lines, const URLParts& url, int64_t now) {
  std::vector<Cookie> out;
  std::string host = toLowerAscii(url.host);
  std::string path = url.path.empty() ? "/" : url.path;
  for (const auto& line : lines) {
    auto f = split(line, '\t');
    if (f.size() < 7) continue;
    std::string domain(f[0]);
    static constexpr std::string_view httpOnly = "#HttpOnly_";
    // Tested before the plain "#", because this prefix marks a real cookie while other lines
    // starting with "#" are comments.
    if (domain.starts_with(httpOnly))
      domain = domain.substr(httpOnly.size());
    else if (domain.starts_with("#"))
      continue;
    domain = toLowerAscii(domain);
    bool tail = f[1] == "TRUE";
    std::string dom = domain.starts_with(".") ? domain.substr(1) : domain;
    // With the flag, "example.com" matches itself and "a.example.com"; the dot added before the
    // comparison keeps "badexample.com" out. Without it the host must be equal.
    bool domainOk = tail ? (host == dom || (host.size() > dom.size() && host.ends_with("." + dom))) : host == dom;
    if (!domainOk) continue;
    std::string_view cpath = f[2];
    // "/api" covers "/api" and "/api/x" but not "/apis". The index is within range, since a path
    // that starts with cpath and differs from it is longer.
    bool pathOk = path == cpath || (path.starts_with(cpath) && (cpath.ends_with("/") || path[cpath.size()] == '/'));
    if (!pathOk) continue;
    if (f[3] == "TRUE" && url.scheme != "https") continue;
    int64_t exp = std::strtoll(std::string(f[4]).c_str(), nullptr, 10);
    // 0 marks a session cookie without an expiry; a time equal to now counts as expired.
    if (exp != 0 && exp <= now) continue;
    out.push_back({std::string(f[5]), std::string(f[6])});
  }
  return out;
}

std::string cookieEngineLine(const URLParts& url, const Cookie& c) {
  // Default path of RFC 6265 5.1.4: the directory of the URL's path.
  std::string path = "/";
  if (url.path.starts_with("/")) {
    auto last = url.path.rfind('/');
    // "/a/b" gives "/a", while "/a" has its only slash at 0 and keeps "/".
    if (last > 0) path = url.path.substr(0, last);
  }
  return url.host + "\tFALSE\t" + path + "\tFALSE\t0\t" + c.name + "\t" + c.value;
}

// Reads the name and value and ignores the attributes after the first semicolon. The first "="
// separates them, so the value may contain more: sid="a=b"; Path=/ gives sid and a=b.
std::optional<Cookie> parseSetCookie(std::string_view v) {
  auto semi = v.find(';');
  std::string_view pair = trimBlank(v.substr(0, semi));
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = trimBlank(pair.substr(0, eq));
  std::string_view value = trimBlank(pair.substr(eq + 1));
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name) {
    if (!isTokenByte(c)) return std::nullopt;
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return Cookie{std::string(name), std::string(value)};
}

// Keeps the last value of each name, up to limit names; pinned names are kept even beyond it. With
// a=1, b=1, c=1, a=2, limit 2 and b pinned, the newest unpinned name takes the one free place and
// the result is b=1, a=2.
std::vector<Cookie> latestCookies(const std::vector<Cookie>& oldestFirst, size_t limit,
                                  const std::vector<std::string>& pinned) {
  // From the newest back: the first time a name is met is its last value.
  std::unordered_set<std::string_view> seen;
  std::vector<const Cookie*> newestFirst;
  for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it)
    if (seen.insert(it->name).second) newestFirst.push_back(&*it);
  auto isPinned = [&](const Cookie& c) { return std::find(pinned.begin(), pinned.end(), c.name) != pinned.end(); };
  size_t pinnedCount = 0;
  for (const Cookie* c : newestFirst) pinnedCount += isPinned(*c) ? 1 : 0;
  // The comparison keeps the unsigned subtraction from wrapping round when more names are pinned
  // than limit allows.
  size_t others = limit > pinnedCount ? limit - pinnedCount : 0;
  std::vector<Cookie> out;
  for (const Cookie* c : newestFirst) {
    if (isPinned(*c)) {
      out.push_back(*c);
    } else if (others > 0) {
      out.push_back(*c);
      --others;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// ---- Byte streams --------------------------------------------------------------------------

Result<std::unique_ptr<FileReader>> FileReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failf("open {}: {}", path, sysErrorText(errno));
  return std::make_unique<FileReader>(fd, true, path);
}

// Returns 0 at the end of the file and may return less than n before it. A read interrupted by a
// signal is tried again.
Result<size_t> FileReader::read(char* buf, size_t n) {
  if (fd_ < 0) return failf("read {}: file already closed", path_);
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    return failf("read {}: {}", path_, sysErrorText(errno));
  }
}

// Can be called repeatedly. A descriptor that is not owned stays open, but this reader gives it up
// too, and later reads fail.
void FileReader::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

Result<size_t> StringReader::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - off_);
  std::memcpy(buf, data_.data() + off_, k);
  off_ += k;
  return k;
}

// ---- Misc ----------------------------------------------------------------------------------

std::string baseName(std::string_view path) {
  // An empty path gives "." and slashes at the end are ignored: "/a/b/" gives "b", and a path of
  // slashes alone gives "/".
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

}  // namespace vn::vnhttp
