// Feeds arbitrary bytes to the cookie-file reader and to the Set-Cookie and engine-line readers
// behind the cookie store. Besides the sanitizers it checks that a file that reads writes back
// to the same cookies, and that the bounded set keeps each name once, with its last value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vnhttp/helpers.h"

using namespace vn;
using namespace vn::vnhttp;

namespace {

[[noreturn]] void failCheck(const char* what, const std::string& detail) {
  std::fprintf(stderr, "cookies_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void checkBounded(const std::vector<Cookie>& list) {
  std::vector<std::string> pinned;
  if (!list.empty()) pinned.push_back(list.front().name);
  for (size_t limit : {size_t{0}, size_t{3}, kMaxStoredCookies}) {
    auto kept = latestCookies(list, limit, pinned);
    std::unordered_map<std::string, std::string> last;
    for (const auto& c : list) last[c.name] = c.value;
    std::unordered_set<std::string> names;
    for (const auto& c : kept) {
      if (!names.insert(c.name).second) failCheck("a name kept twice", c.name);
      if (last.at(c.name) != c.value) failCheck("a name kept without its last value", c.name);
    }
    if (kept.size() > limit + pinned.size() || kept.size() > last.size())
      failCheck("more cookies kept than allowed", std::to_string(kept.size()));
    if (kept.size() < std::min(limit, last.size())) failCheck("fewer cookies kept than there is room for", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The cookie file.
  if (auto list = decodeCookieFile(text)) {
    std::string written = encodeCookieFile(*list);
    auto back = decodeCookieFile(written);
    if (!back) failCheck("written cookie file does not read", written + "\n" + back.error().message());
    if (*back != *list) failCheck("cookie file changes on a round", written);
    checkBounded(*list);
  }

  // A Set-Cookie value, and the engine line that stores it for the factory's address.
  auto url = parseURL("https://factory.example/api/v1");
  if (!url) failCheck("fixed URL does not parse", "");
  if (auto c = parseSetCookie(text)) {
    if (c->name.empty()) failCheck("a cookie without a name", std::string(text));
    if (c->name.find_first_of("\t\r\n") == std::string::npos && c->value.find_first_of("\t\r\n") == std::string::npos) {
      auto sent = cookiesForURL({cookieEngineLine(*url, *c)}, *url, 0);
      if (sent.size() != 1 || sent[0] != *c) failCheck("a stored cookie is not sent back", cookieEngineLine(*url, *c));
    }
  }

  // Engine lines as the export gives them: one per line.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < 1000) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  checkBounded(cookiesForURL(lines, *url, 1700000000));
  return 0;
}
