// The one URL reader of the program: server addresses, websocket addresses, proxies and ports all
// go through parseURL, so that every part of the program agrees on what an address means and
// refuses the same texts with the same words.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vn::utils {

// The parts of an absolute URL, "scheme://[userinfo@]host[:port][/path][?query][#fragment]", as
// written (nothing is decoded), except the scheme, which is read in lower case.
struct URL {
  std::string scheme;
  std::string userinfo;
  std::string host;  // without the brackets of an IPv6 address
  bool bracketed = false;
  std::string port;   // the digits after the host; "" when there are none
  std::string path;   // "" when the URL has none
  std::string query;  // after '?'
  bool hasQuery = false;
  std::string fragment;

  // The host (in brackets when it was written so), then ":" and the port when there is one.
  std::string hostPort() const;
  // The port, or the scheme's own (80 for http and ws, 443 for https and wss, else 0); -1 when
  // the digits name no port (above 65535).
  int portOrDefault() const;
};

// Fails with `parse "<text>": <reason>`, reason being "invalid control character in URL",
// "missing protocol scheme", "first path segment in URL cannot contain colon", "missing ']' in
// host", `invalid port ":x" after host`, `invalid URL escape "%zz"` or `invalid character " " in
// host name`. An empty host is no error: the callers that need one say so in their own words.
Result<URL> parseURL(std::string_view text);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1, ::ffff:127.x.y.z), with or
// without brackets, in any letter case.
bool isLoopbackHost(std::string_view host);

}  // namespace vn::utils
