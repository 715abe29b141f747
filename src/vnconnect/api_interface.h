// VNCLIAPIInterface: what the connection builder, the socket client and the shut-down need of a
// back end's API client. The factory client (bckapi::VNBCKAPI) and the local-builder agent client
// (ladapi::VNLADAPI) implement it; everything that differs between the two back ends (the
// authorization, the cookie name, the log destination, the version request, the authentication
// before the websocket, the event subscription) is behind these operations.
//
// Header only on purpose: it lives with its user, the connection builder, so the clients that
// implement it (package vnxxxapi) include it downward and this package knows none of them.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/log.h"
#include "vnhttp/client.h"

namespace vn::vnconnect {

// Operations in their slot order.
class VNCLIAPIInterface {
 public:
  virtual ~VNCLIAPIInterface() = default;

  // 1. Puts the back end's authorization into the HTTP client's configuration.
  virtual void FillAuthorizationFields(const std::string& token, vnhttp::HTTPClientConfig& conf) = 0;
  // 2. Name of the session cookie.
  virtual std::string GetCookieKey() const = 0;
  // 3. The client set by SetHTTPClient (null before).
  virtual std::shared_ptr<vnhttp::HTTPClient> GetHTTPClient() const = 0;
  // 4. Destination of the HTTP client's log lines.
  virtual vnhttp::LogWriter GetIOWriter() const = 0;
  // 5. Prefix of the HTTP client's log lines.
  virtual std::string GetLogPrefix() const = 0;
  // 6. The program's levelled logger.
  virtual log::Logger* GetLogger() const = 0;
  // 7. The API's path prefix.
  virtual std::string GetURLPrefix() const = 0;
  // 8. Asks the server for its version; also refreshes the HTTP session (the socket client
  //    calls it before every websocket handshake).
  virtual Result<std::string> GetVersion() = 0;
  // 9. What must happen before the websocket is opened.
  virtual Error InitiateAuthentication() = 0;
  // 10. Subscribes the program to an event on the server.
  virtual Error RegisterToEvent(const std::string& name) = 0;
  // 11. Keeps the connection's HTTP client.
  virtual void SetHTTPClient(std::shared_ptr<vnhttp::HTTPClient> client) = 0;
  // 12. Ends a subscription.
  virtual Error UnregisterFromEvent(const std::string& name) = 0;
};

}  // namespace vn::vnconnect
