// HTTPError: a reply whose status is not 200, with the readable message made from it.
// It travels as a vn::Error carrying the status (Error::httpStatus), so callers that only
// see vn::Error can still tell an HTTP failure from a transport failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vn::vnhttp {

struct HTTPError {
  int StatusCode = 0;
  std::string Message;  // the error text is the message alone

  vn::Error toError() const { return vn::Error(Message, StatusCode); }
  // The HTTPError an error stands for, when it carries an HTTP status.
  static std::optional<HTTPError> from(const vn::Error& e);
};

// The HTTPError of a reply of status code (not 200) with its status line ("401 Unauthorized")
// and body:
//   401 -> the status line, or "invalid username or password" when it is empty;
//   403 -> the status line;
//   404 -> "invalid endpoint or API call";
//   other -> the JSON object's text "error" (+ " - " + text "detailed_error" when present),
//            else the trimmed body when not empty, else the status line (empty texts and
//            values that are not texts count as absent).
// Each text taken from the body is quoted up to its first 4,096 characters (quoteAtMost).
HTTPError httpErrorFromReply(int code, std::string_view statusLine, std::string_view body);

}  // namespace vn::vnhttp
