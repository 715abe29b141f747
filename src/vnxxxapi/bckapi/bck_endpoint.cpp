/*
 * Builds the paths and queries of factory requests, cuts pages from test lists held in memory, and
 * reads replies undecoded. KeptTestLists::page calls its fetch only when it holds no list for the
 * project and object, then has pageOfTests cut the page.
 */
#include "vnxxxapi/bckapi/bck_endpoint.h"

#include <algorithm>

namespace vn::bckapi {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string seg(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  // Dots are unreserved and would pass the loop unchanged, so these two segments are handled
  // first; "a.b" still goes through as typed.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the cast, a byte above 127 could give a negative index into hex. "/" is 0x2F, so it
    // splits into 2 and 15 and comes out as "%2F".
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
  // Set last, so they replace entries of the same name in more.
  more["page"] = std::to_string(page);
  more["per_page"] = std::to_string(perPage);
  return more;
}

vnapiv1::VNTests pageOfTests(const vnapiv1::List<vnapiv1::VNTest>& all, int page, int perPage) {
  vnapiv1::VNTests out;
  out.Tests.markFilled();
  out.Page = page;
  out.PerPage = perPage;
  out.Reverse = false;
  out.TotalEntries = static_cast<std::int64_t>(all.size());
  if (perPage > 0 && page > 0) {
    // Page 3 of 20 over 45 entries runs from 40 to min(60, 45), giving five; a page past the end
    // has from at or above to and stays empty. Widening before multiplying avoids int overflow.
    std::int64_t from = (static_cast<std::int64_t>(page) - 1) * perPage;
    std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(page) * perPage, out.TotalEntries);
    for (std::int64_t i = from; i < to; ++i) out.Tests.push_back(all[static_cast<size_t>(i)]);
  }
  return out;
}

Result<vnapiv1::VNTests> KeptTestLists::page(const std::string& project, const std::string& object, int page,
                                             int perPage, const Fetch& fetch) {
  auto key = std::make_pair(project, object);
  auto it = kept_.find(key);
  if (it == kept_.end()) {
    auto tests = fetch();
    if (!tests) return fail(tests.error());
    if (tests->isNull()) return pageOfTests(*tests, page, perPage);
    it = kept_.emplace(std::move(key), std::move(*tests)).first;
  }
  return pageOfTests(it->second, page, perPage);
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
