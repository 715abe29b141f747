// The socket.io client over Engine.IO 3 on a websocket (ws or wss). Plain interface: the
// Boost.Beast implementation stays in sio_client.cpp.
//
// Threads: each client has one I/O thread that dials, reads, writes and keeps the pings
// going; it never runs user code. Events, and the client's own "connection",
// "disconnection" and "error" events, are handed to a Dispatcher, whose thread runs the
// handlers in arrival order. A handler may block: the I/O thread goes on reading and pinging.
// emit() and close() are safe from any thread; close() is idempotent.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"

namespace vn::wss {

class Dispatcher;
class SioClient;

// An ordered set of handshake headers; names compare without letter case.
class HeaderSet {
 public:
  void add(std::string name, std::string value);  // keeps other headers of that name
  void set(std::string name, std::string value);  // replaces every header of that name
  void remove(std::string_view name);
  void clear() { h_.clear(); }
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return h_; }

 private:
  std::vector<std::pair<std::string, std::string>> h_;
};

// The websocket transport: its time limits and the handshake headers.
struct TransportSettings {
  // Client pings ("2") go out at this interval, or at the server's announced interval when
  // that is shorter (a server expects a ping within its interval plus its time-out).
  std::chrono::milliseconds pingInterval{25000};
  // No pong within this time after a ping: the link is dead.
  std::chrono::milliseconds pingTimeout{60000};
  // Nothing received for this long: the link is dead. Also the limit of the whole dial
  // (connect, TLS, websocket handshake and Engine.IO open packet).
  std::chrono::milliseconds receiveTimeout{60000};
  // One message not written within this time: the link is dead.
  std::chrono::milliseconds sendTimeout{60000};
  // How long a close by the program waits for the close handshake before cutting the link.
  std::chrono::milliseconds closeTimeout{1000};
  std::size_t readBufferSize = 32768;
  std::size_t writeBufferSize = 32768;
  // Largest message accepted; several MiB events are normal.
  std::size_t maxMessageSize = 64u * 1024 * 1024;
  // PEM file of certificates trusted in addition to the system's (wss only).
  std::string caFile;
  HeaderSet headers;
  // Debug lines about what the client ignores or why it dropped the link; may be null.
  vn::log::Logger* logger = nullptr;
};

// The socket.io channel handed to handlers: one connection.
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::shared_ptr<SioClient> c) : c_(std::move(c)) {}
  // The Engine.IO session id ("" when there is no connection).
  std::string id() const;
  Error emit(std::string_view name, const ojson& payload) const;
  void close() const;
  const std::shared_ptr<SioClient>& client() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  std::shared_ptr<SioClient> c_;
};

using EventHandler = std::function<void(const Channel&, const ojson& arg)>;
using ChannelHandler = std::function<void(const Channel&)>;
using ErrorHandler = std::function<void(const Channel&, const Error&)>;

// Pieces of a ws:// or wss:// address.
struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;  // always set (80/443 by default)
  std::string target;
};
Result<WsAddress> parseWsAddress(std::string_view address);

class SioClient : public std::enable_shared_from_this<SioClient> {
 public:
  // Connects (TCP, TLS with peer and host-name verification and SNI, websocket handshake
  // with the given headers) and waits for the Engine.IO open packet. Events are held back
  // until start(), so handlers can be registered first.
  static Result<std::shared_ptr<SioClient>> dial(const std::string& address, const TransportSettings& settings,
                                                 std::shared_ptr<Dispatcher> dispatcher);
  ~SioClient();
  SioClient(const SioClient&) = delete;
  SioClient& operator=(const SioClient&) = delete;

  // Handlers, looked up when an event is delivered; a later one for the same name replaces
  // the earlier. "connection", "disconnection" and "error" are the client's own events.
  Error on(const std::string& name, EventHandler h);
  void onConnection(ChannelHandler h);
  void onDisconnection(ChannelHandler h);
  void onError(ErrorHandler h);

  // Starts delivering events (those received since the dial first).
  void start();

  // Sends 42["name",payload] (no acknowledgement asked). Fails when the link is closed.
  Error emit(std::string_view name, const ojson& payload);

  // Closes the link (socket.io disconnect, websocket close handshake, bounded by
  // closeTimeout) and waits until the I/O thread is done and, off the dispatcher's thread,
  // until the "disconnection" handler has run (again at most closeTimeout).
  void close();

  std::string sessionId() const;
  bool open() const;  // the link is up and not closing
  // Why the link went down ("" while it is up).
  std::string closeReason() const;

  struct Impl;

 private:
  SioClient() = default;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vn::wss
