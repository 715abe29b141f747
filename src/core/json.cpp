#include "core/json.h"

namespace vn {

std::string escapeHtmlInJson(std::string s) {
  // Outside strings a JSON text never holds these characters, so a plain scan is exact.
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
template <typename J>
std::string dumpCompact(const J& v) {
  return escapeHtmlInJson(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}
template <typename J>
std::string dumpFile(const J& v) {
  return escapeHtmlInJson(v.dump(1, '\t', false, nlohmann::detail::error_handler_t::replace));
}
}  // namespace

std::string toCompactJson(const ojson& v) { return dumpCompact(v); }
std::string toCompactJson(const nlohmann::json& v) { return dumpCompact(v); }
std::string toFileJson(const ojson& v) { return dumpFile(v); }
std::string toFileJson(const nlohmann::json& v) { return dumpFile(v); }

}  // namespace vn
