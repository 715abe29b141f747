/*
 * Splits an absolute URL into its parts by searching for delimiters, and answers questions about
 * hosts and ports. parseURL cuts from the outside in, taking off scheme, fragment, query, path and
 * userinfo, then has checkHost validate what remains before it separates host from port. That last
 * split relies on the brackets and port digits having passed the check, so both functions must
 * keep splitting at the same places.
 */
#include "utils/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/ascii.h"
#include "core/gofmt.h"

namespace vn::utils {

namespace {

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validOptionalPort(std::string_view p) { return p.empty() || (p[0] == ':' && isDigits(p.substr(1))); }

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Checks a host part the way URL readers do: brackets, port digits, escapes and the ASCII
// characters a host may hold.
Error checkHost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view rest = host.substr(close + 1);
    if (!validOptionalPort(rest)) return Error::make("invalid port \"{}\" after host", rest);
    name = host.substr(0, close + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits, so an unbracketed "::1" reads as host ":" and port "1"; GetURLPort
    // gives no port for such a host.
    std::string_view port = host.substr(colon);
    if (!validOptionalPort(port)) return Error::make("invalid port \"{}\" after host", port);
    name = host.substr(0, colon);
  }
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:[]<>\"";
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '%') {
      // Both hex digits must lie inside name: in "a%4" the index i + 2 is 3, the size, and the
      // error shows "%4".
      if (i + 2 >= name.size() || !isHex(name[i + 1]) || !isHex(name[i + 2])) {
        return Error::make("invalid URL escape \"{}\"", name.substr(i, std::min<size_t>(3, name.size() - i)));
      }
      i += 2;
      continue;
    }
    // Bytes from 0x80 up pass, which lets host names written in UTF-8 through undecoded.
    if (c >= 0x80 || std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) continue;
    return Error::make("invalid character \"{}\" in host name", std::string(1, static_cast<char>(c)));
  }
  return {};
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::string URL::hostPort() const {
  std::string s = bracketed ? "[" + host + "]" : host;
  if (!port.empty()) s += ":" + port;
  return s;
}

int URL::portOrDefault() const {
  if (!port.empty()) {
    int n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // Digits too many for an int fail in from_chars and give -1, just as "70000" does by the
    // limit.
    return ec == std::errc() && end == port.data() + port.size() && n <= 65535 ? n : -1;
  }
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

Result<URL> parseURL(std::string_view text) {
  auto bad = [&](const Error& why) { return fail(why.wrap(fmt::format("parse {}: ", goQuote(text)))); };
  // Runs before any cutting, so no part of the result can hold a CR, LF or NUL.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return bad(Error("invalid control character in URL"));
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad(Error("missing protocol scheme"));
  if (!validScheme(text.substr(0, sep))) return bad(Error("first path segment in URL cannot contain colon"));

  URL u;
  u.scheme = toLowerAscii(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
  // Must come before the port split, since userinfo may hold a colon. The last '@' counts:
  // "u:p@ss@h" gives userinfo "u:p@ss" and host "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  if (Error e = checkHost(authority)) return bad(e);

  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.rfind(']');
    u.bracketed = true;
    // For "[::1]:80" close is 4: three characters from index 1 give "::1", and the port starts at
    // index 6, past the colon.
    u.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) u.port = std::string(authority.substr(close + 2));
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    u.host = std::string(authority.substr(0, colon));
    u.port = std::string(authority.substr(colon + 1));
  } else {
    u.host = std::string(authority);
  }
  return u;
}

bool isLoopbackHost(std::string_view host) {
  std::string h = toLowerAscii(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace vn::utils
