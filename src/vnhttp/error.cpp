/*
 * Makes one readable message from a failed reply, and gets the status back from a general error
 * later. Codes 401, 403 and 404 are answered without looking at the body. Other codes try the body
 * as JSON, then as plain text, and fall back on the status line.
 */
#include "vnhttp/error.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/safetext.h"

namespace vn::vnhttp {

// No error, or one without a status, gives nullopt; DownloadFileIo relies on this to report 500
// for failures that are not HTTP replies.
std::optional<HTTPError> HTTPError::from(const vn::Error& e) {
  if (!e || !e.httpStatus()) return std::nullopt;
  return HTTPError{*e.httpStatus(), e.message()};
}

namespace {
std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

HTTPError httpErrorFromReply(int code, std::string_view statusLine, std::string_view body) {
  HTTPError e{code, {}};
  switch (code) {
    case 401:
      e.Message = statusLine.empty() ? "invalid username or password" : std::string(statusLine);
      return e;
    case 403:
      e.Message = std::string(statusLine);
      return e;
    case 404:
      e.Message = "invalid endpoint or API call";
      return e;
    default:
      break;
  }
  auto parsed = parseJsonUnordered(body);
  if (parsed && parsed->is_object()) {
    const nlohmann::json& j = *parsed;
    auto err = j.find("error");
    // An empty text says nothing: it counts as absent, so the message never ends up empty.
    if (err != j.end() && err->is_string() && !err->get_ref<const std::string&>().empty()) {
      e.Message = quoteAtMost(err->get_ref<const std::string&>());
      auto det = j.find("detailed_error");
      if (det != j.end() && det->is_string() && !det->get_ref<const std::string&>().empty())
        e.Message += " - " + quoteAtMost(det->get_ref<const std::string&>());
      return e;
    }
  }
  // Also reached by JSON without a usable "error": for {"error":""} the message quotes that whole
  // text.
  std::string_view t = trimSpace(body);
  // A body can be anything up to the reply limit: the message quotes its beginning.
  e.Message = t.empty() ? std::string(statusLine) : quoteAtMost(t);
  return e;
}

}  // namespace vn::vnhttp
