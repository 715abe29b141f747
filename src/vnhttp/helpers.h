// Small pieces of the HTTP client that have logic of their own and are tested alone: header
// tables, query and URL texts, log renderings and masks, cookie file texts, byte streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "utils/url.h"

namespace vn::vnhttp {

// ---- Header tables -------------------------------------------------------------------------

// Header fields keyed by their canonical name ("Content-Type", "X-Csrf-Token-Abcde"), values in
// arrival order. Lookups go through canonicalHeaderKey, so names are case-insensitive.
using Header = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type": first letter and every letter after '-' upper case, the rest
// lower case. A name holding a byte that is not allowed in a header name is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

void headerAdd(Header& h, std::string_view name, std::string value);
void headerSet(Header& h, std::string_view name, std::string value);
void headerDel(Header& h, std::string_view name);
// First value under the name, or "" when there is none.
std::string headerGet(const Header& h, std::string_view name);
bool headerHas(const Header& h, std::string_view name);

// "map[Content-Type:[application/json] X-Key:[a b]]", keys sorted; the values of the names in
// masked are replaced by kMask.
inline constexpr std::string_view kMask = "[MASKED]";
std::string headerToString(const Header& h, const std::vector<std::string>& masked = {});

// ---- Queries and URLs ----------------------------------------------------------------------

using QueryEntries = std::map<std::string, std::string>;

// Form encoding of one key or value: unreserved bytes stay, ' ' becomes '+', others %XX.
std::string queryEscape(std::string_view s);
// Inverse of queryEscape; std::nullopt on a malformed %-escape.
std::optional<std::string> queryUnescape(std::string_view s);

// Adds entries to the query of url (entries already there stay) and writes the whole query in
// form encoding with keys in ascending order (values of one key keep their order). The
// fragment, if any, is dropped, as it is never sent.
std::string mergeQuery(std::string_view url, const QueryEntries& entries);

// Percent-encodes the bytes of a URL's path and query that may not appear there as they stand
// (blanks, controls, non-ASCII, quotes...), leaving valid escapes and reserved characters alone.
std::string escapeURLText(std::string_view url);

// The parts of a URL the transfers and the cookie engine use, read by utils::parseURL; a port
// above 65535 is refused as well.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6
  int port = 0;        // the scheme's default when the URL names none
  std::string path;    // "/" when empty
};
Result<URLParts> parseURL(std::string_view url);

using utils::isLoopbackHost;

// ---- Log renderings ------------------------------------------------------------------------

// Duration in the short form of the log lines: "850ns", "12.5µs", "3.25ms", "1.5s", "2m3.5s".
std::string durationText(std::chrono::nanoseconds d);

// Replaces the values of secrets in a JSON text (values of the keys private_key, token, jwt,
// specfile_authorization (the header an application's specfile is fetched with), and the data
// of secret records, i.e. "data" beside a "key") with kMask. A text that is not
// JSON, or holds no such value, is returned unchanged.
std::string maskSecretsInBody(std::string_view body);

// "first 500 bytes ...[TRUNC]" rendering of a reply body for the trace lines.
std::string truncatedBody(std::string_view body, size_t limit = 500);

// ---- Cookie file ---------------------------------------------------------------------------

struct Cookie {
  std::string name;
  std::string value;
  bool operator==(const Cookie&) const = default;
};

// The cookie file is a JSON array of {"name": ..., "value": ...} objects, tab-indented.
std::string encodeCookieFile(const std::vector<Cookie>& cookies);
Result<std::vector<Cookie>> decodeCookieFile(std::string_view text);

// Picks, from the cookie engine's export lines (one cookie per line in the tab-separated
// cookie-file form), the cookies it would send to url at time now (seconds since the epoch).
std::vector<Cookie> cookiesForURL(const std::vector<std::string>& lines, const URLParts& url, int64_t now);

// The engine line that stores name=value as a host-only session cookie of url (default path).
std::string cookieEngineLine(const URLParts& url, const Cookie& c);

// Parses the name and value of a Set-Cookie header value ("n=v; Path=/"); nullopt when malformed.
std::optional<Cookie> parseSetCookie(std::string_view headerValue);

// Most cookies a client keeps from one run to the next: a factory that hands out new names on
// every reply must not grow the cookie file, and the time to read it, without end.
inline constexpr size_t kMaxStoredCookies = 200;

// The cookies to keep of a list ordered oldest first: each name once, with its last value, at
// the place of its last occurrence, and of those the `limit` most recent; the names in `pinned`
// (the session cookie and its CSRF companion) are kept whatever their age. Linear in the list.
std::vector<Cookie> latestCookies(const std::vector<Cookie>& oldestFirst, size_t limit,
                                  const std::vector<std::string>& pinned = {});

// ---- Byte streams --------------------------------------------------------------------------

// A source of bytes read in order, as request bodies. read returns the number of bytes put into
// buf (0 only at the end of the stream) or an error.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// Reads an open file descriptor; closes it when destroyed (or on close()) if it owns it.
class FileReader : public Reader {
 public:
  explicit FileReader(int fd, bool owned = true, std::string path = {})
      : fd_(fd), owned_(owned), path_(std::move(path)) {}
  ~FileReader() override { close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens path for reading; the error reads "open <path>: <reason>".
  static Result<std::unique_ptr<FileReader>> open(const std::string& path);

  Result<size_t> read(char* buf, size_t n) override;
  void close();
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
  std::string path_;  // for error texts
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t off_ = 0;
};

// ---- Misc ----------------------------------------------------------------------------------

// Last element of a slash-separated path, trailing slashes ignored: "a/b/" -> "b", "" -> ".",
// "///" -> "/".
std::string baseName(std::string_view path);

}  // namespace vn::vnhttp
