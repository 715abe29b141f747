#include "vnxxxapi/bckapi/bck_endpoint.h"

namespace vn::bckapi {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string seg(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string fillTemplate(std::string_view tmpl, const UUID& id) {
  std::string out(tmpl);
  auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, id.toString());
  return out;
}

QueryEntries pageQuery(std::int64_t page, std::int64_t perPage, QueryEntries more) {
  more["page"] = std::to_string(page);
  more["per_page"] = std::to_string(perPage);
  return more;
}

Result<std::string> rawGet(const VNBCKBase& api, std::string_view path, const QueryEntries& query,
                           std::string_view kindWord) {
  if (!api.HTTPCli) return fail("the factory connection is not open");
  std::string body;
  vnhttp::Options opts;
  if (!query.empty()) opts.emplace_back(query);
  auto [res, err] = api.HTTPCli->_HTTPRequest("GET", path, {}, &body, opts);
  if (err) return fail(api.errorInterpreter(err, kindWord));
  return body;
}

}  // namespace vn::bckapi
