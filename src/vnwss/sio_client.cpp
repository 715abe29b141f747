// The only translation unit that includes Boost.Asio/Beast (they are slow to compile).
// <utility> must come before the asio coroutine headers with this Boost and g++.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "vnwss/dispatcher.h"
#include "vnwss/openssl_lib.h"
#include "vnwss/sio_client.h"
#include "vnwss/sio_packet.h"

namespace vn::wss {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// An operating-system error reads as every other errno text of the program; the errors of
// Beast, Asio and TLS keep their own texts.
std::string errorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return sysErrorText(ec.value());
  return ec.message();
}

// Tells an address literal from a name without any lookup: make_address only parses, so a DNS name
// comes back as an error. dial() uses the answer to decide on SNI and on which certificate check
// applies.
bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Builds the Host value from the bracket-free host. A colon in the host marks an IPv6 literal,
// which gets its brackets back, and the port is added only when it is not the scheme's default:
// wss on 443 gives the bare host, wss on 8443 gives host:8443.
std::string hostForHeader(const WsAddress& a) {
  std::string h = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  if (a.port != (a.tls ? "443" : "80")) h += ":" + a.port;
  return h;
}

constexpr auto kTok = asio::use_awaitable;

}  // namespace

// What the session reports to the client object, and what it needs from it.
struct SessionBase {
  virtual ~SessionBase() = default;
  // Sets dialResult once, whether the dial succeeds, fails or throws, because SioClient::dial()
  // blocks on it. After a success the coroutine goes on as the reader until the link ends.
  virtual asio::awaitable<void> run(std::promise<Error>* dialResult) = 0;
  // This and requestClose() touch session state that has no lock, so they must run on the I/O
  // thread; emit() and close() get there with asio::post.
  virtual void enqueue(std::string text) = 0;
  virtual void requestClose() = 0;
};

// State shared by the I/O thread, the dispatcher thread and the callers. Three mutexes split it:
// hmu guards the handlers, imu the start-up backlog and smu the link state. No method takes two of
// them at once; keep it so, or define a lock order.
struct SioClient::Impl {
  TransportSettings settings;
  std::shared_ptr<Dispatcher> dispatcher;
  // Weak because SioClient owns Impl: a strong pointer back would be a cycle and the client would
  // never be destroyed.
  std::weak_ptr<SioClient> owner;
  WsAddress addr;

  // Members below ssl and io are destroyed first: the session uses both.
  asio::io_context ioc{1};
  ssl::context sslctx{ssl::context::tls_client};
  std::unique_ptr<SessionBase> session;
  std::thread thread;

  // Handlers, read on the dispatcher thread.
  std::mutex hmu;
  std::map<std::string, EventHandler, std::less<>> handlers;
  ChannelHandler onConnection, onDisconnection;
  ErrorHandler onError;

  // Events held back until start().
  std::mutex imu;
  bool started = false;
  std::vector<std::function<void()>> pending;

  // Link state, read by other threads.
  mutable std::mutex smu;
  std::condition_variable doneCv;
  std::string sid;
  bool up = false;       // open packet received, not failed
  bool closing = false;  // close requested by the program
  bool ioDone = false;   // the I/O thread has finished
  std::string reason;    // why the link went down

  void debug(std::string_view msg) {
    if (settings.logger) settings.logger->debugf("[SOCKET.IO] {} ({})", msg, addr.host);
  }

  // Hands an event to the dispatcher, or keeps it until start().
  void deliver(std::function<void()> task) {
    // The post happens under imu, and start() flushes the backlog under the same lock, so an event
    // that arrives during start() cannot overtake those held back before it.
    std::lock_guard lk(imu);
    if (started)
      dispatcher->post(std::move(task));
    else
      pending.push_back(std::move(task));
  }

  // Wraps fn in a task for the dispatcher. The task holds Impl strongly, so the mutexes and
  // handlers outlive it, but takes the client only when it runs: queued events do not keep an
  // abandoned client alive. While fn runs, the Channel does hold the client.
  template <typename Fn>
  std::function<void()> withChannel(std::shared_ptr<Impl> self, Fn fn) {
    return [self = std::move(self), fn = std::move(fn)]() {
      auto c = self->owner.lock();
      if (!c) return;  // the client is gone: nobody is listening
      fn(*self, Channel(c));
    };
  }
  std::shared_ptr<Impl> selfRef;  // set while the I/O thread runs, cleared when it ends

  // The deliver functions run on the I/O thread, which is also the thread that clears selfRef, so
  // they read it without a lock. Each task copies the handler under hmu and calls it after the
  // release; a handler may then register another one without locking the mutex twice.
  void deliverConnection() {
    deliver(withChannel(selfRef, [](Impl& s, const Channel& ch) {
      ChannelHandler h;
      {
        std::lock_guard lk(s.hmu);
        h = s.onConnection;
      }
      if (h) h(ch);
    }));
  }
  void deliverDisconnection() {
    deliver(withChannel(selfRef, [](Impl& s, const Channel& ch) {
      ChannelHandler h;
      {
        std::lock_guard lk(s.hmu);
        h = s.onDisconnection;
      }
      if (h) h(ch);
    }));
  }
  void deliverError(std::string text) {
    deliver(withChannel(selfRef, [text = std::move(text)](Impl& s, const Channel& ch) {
      ErrorHandler h;
      {
        std::lock_guard lk(s.hmu);
        h = s.onError;
      }
      if (h) h(ch, Error(text));
    }));
  }
  // The name is looked up when the task runs, not when the packet arrives, so a handler registered
  // in between still gets the event. An event with no handler is dropped silently.
  void deliverEvent(std::string name, ojson arg) {
    deliver(withChannel(selfRef, [name = std::move(name), arg = std::move(arg)](Impl& s, const Channel& ch) {
      EventHandler h;
      {
        std::lock_guard lk(s.hmu);
        auto it = s.handlers.find(name);
        if (it != s.handlers.end()) h = it->second;
      }
      if (h) h(ch, arg);
    }));
  }

  void setDown(std::string why) {
    std::lock_guard lk(smu);
    up = false;
    // The first reason stays: later errors are mostly consequences of the first, and closeReason()
    // should report the cause.
    if (reason.empty()) reason = std::move(why);
  }
};

namespace {

// One connection, over a plain or a TLS stream. After the dial three coroutines share it: the
// reader, the writer and the watchdog. All run on the single I/O thread and switch only at
// co_await, which is why the queue and the flags need no mutex. Any of them ends the link through
// fail(), and the others see failed_ when they wake.
template <class WS>
class Session final : public SessionBase {
 public:
  template <typename... Args>
  explicit Session(SioClient::Impl& impl, Args&&... wsArgs)
      : impl_(impl),
        ws_(std::forward<Args>(wsArgs)...),
        resolver_(impl.ioc),
        dialTimer_(impl.ioc),
        wake_(impl.ioc),
        tick_(impl.ioc) {}

  asio::awaitable<void> run(std::promise<Error>* dialResult) override {
    // Tells the catch block whether the promise has been set. Setting it a second time would
    // throw, so an exception after the dial goes to fail() instead.
    bool dialed = false;
    try {
      Error e = co_await dial();
      // Without this the timer would fire later and close a healthy connection.
      dialTimer_.cancel();
      if (e) {
        failed_ = true;
        beast::get_lowest_layer(ws_).close();
        dialResult->set_value(e);
        co_return;
      }
      dialed = true;
      dialResult->set_value(Error());
      auto ex = co_await asio::this_coro::executor;
      // Started only now because dial() does its own reads and writes, and a websocket stream
      // allows one read and one write at a time. From here on, only the reader reads and only the
      // writer sends messages.
      asio::co_spawn(ex, writer(), asio::detached);
      asio::co_spawn(ex, watchdog(), asio::detached);
      co_await reader();
    } catch (const std::exception& ex) {
      if (!dialed) {
        failed_ = true;
        beast::get_lowest_layer(ws_).close();
        dialResult->set_value(Error(std::string("dial: ") + ex.what()));
        co_return;
      }
      fail(std::string("socket.io client: ") + ex.what());
    }
  }

  void enqueue(std::string text) override {
    // Text that arrives after a failure or a close request is dropped without an error; emit() has
    // its own check for the caller's sake.
    if (failed_ || closing_) return;
    outq_.push_back(std::move(text));
    // Wakes a writer that waits for work. If it is in the middle of a write, the cancel finds
    // nothing to do and the writer sees the new entry on its next round.
    wake_.cancel();
  }

  void requestClose() override {
    if (failed_ || closing_) return;
    // socket.io disconnect of "/" first, so the server sees a client leaving rather than
    // a broken link; then the websocket close handshake (done by the writer).
    outq_.emplace_back(sio::kNamespaceDisconnect);
    // Set after the disconnect packet is queued. The writer empties the queue before it looks at
    // closing_, so messages accepted earlier, and then the disconnect, go out before the close
    // handshake.
    closing_ = true;
    closeDeadline_ = Clock::now() + impl_.settings.closeTimeout;
    wake_.cancel();
  }

 private:
  std::string phaseError(const char* phase, const boost::system::error_code& ec) {
    // When the dial timer closed the socket, ec only says that the operation was aborted. The
    // time-out is reported instead, with the phase it struck: "connect: timed out after 60000 ms"
    // with the default settings.
    if (dialTimedOut_) return fmt::format("{}: timed out after {} ms", phase, impl_.settings.receiveTimeout.count());
    return fmt::format("{}: {}", phase, errorText(ec));
  }

  // Goes through resolve, connect, TLS (wss only), websocket handshake and Engine.IO open, and
  // returns at the first failure with the phase in the text. One timer covers them all, so a slow
  // phase leaves less time for the next.
  asio::awaitable<Error> dial() {
    const auto& s = impl_.settings;
    const auto& a = impl_.addr;
    boost::system::error_code ec;
    dialTimer_.expires_after(s.receiveTimeout);
    dialTimer_.async_wait([this](const boost::system::error_code& e) {
      if (e) return;
      dialTimedOut_ = true;
      // The timer does not know which phase is pending, so it cancels both the name lookup and the
      // socket.
      resolver_.cancel();
      beast::get_lowest_layer(ws_).close();
    });

    auto results = co_await resolver_.async_resolve(a.host, a.port, asio::redirect_error(kTok, ec));
    if (ec) co_return Error(phaseError("resolve", ec));
    co_await beast::get_lowest_layer(ws_).async_connect(results, asio::redirect_error(kTok, ec));
    if (ec) co_return Error(phaseError("connect", ec));
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);

    // Must be a compile-time branch: the plain stream's next layer has no native_handle() and the
    // body would not compile for it.
    if constexpr (!std::is_same_v<WS, websocket::stream<beast::tcp_stream>>) {
      SSL* h = ws_.next_layer().native_handle();
      // SNI goes out for names only, as for any TLS client; the certificate must match the
      // name (or the address) that was dialled.
      if (!isIPAddress(a.host)) SSL_set_tlsext_host_name(h, a.host.c_str());
      // The expected name or address has to be in place before the handshake, since OpenSSL
      // compares it while it verifies the chain. The flag refuses wildcards that cover only part
      // of a label, such as f*.example.com.
      X509_VERIFY_PARAM* param = SSL_get0_param(h);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int ok = isIPAddress(a.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str())
                                   : X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), a.host.size());
      if (ok != 1) co_return Error("TLS: cannot set the expected host name");
      SSL_set_verify(h, SSL_VERIFY_PEER, nullptr);
      co_await ws_.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(kTok, ec));
      if (ec) {
        // A rejected certificate reaches ec as a general handshake error. The verify result names
        // the actual cause, such as an expired certificate, so it is asked first.
        long vr = SSL_get_verify_result(h);
        if (vr != X509_V_OK)
          co_return Error(
              fmt::format("TLS handshake: certificate verification failed: {}", X509_verify_cert_error_string(vr)));
        co_return Error(phaseError("TLS handshake", ec));
      }
    }

    // Beast's own handshake and idle time-outs and its keep-alive pings are off: the dial timer
    // and the watchdog set the limits here, and liveness is measured with Engine.IO pings.
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers = s.headers](websocket::request_type& req) {
      // The default User-Agent is used only when the caller gave none. insert() appends where
      // set() would replace, so several headers of the same name are all sent.
      if (headers.values("User-Agent").empty()) req.set(http::field::user_agent, "vn-cli");
      for (const auto& [k, v] : headers.all()) req.insert(k, v);
    }));
    ws_.read_message_max(s.maxMessageSize);
    // Beast throws for a write buffer under 8 bytes, so a smaller setting, zero included, is
    // raised to 8.
    ws_.write_buffer_bytes(std::max<std::size_t>(s.writeBufferSize, 8));
    ws_.auto_fragment(true);
    websocket::response_type res;
    co_await ws_.async_handshake(res, hostForHeader(a), a.target, asio::redirect_error(kTok, ec));
    if (ec) {
      if (ec == websocket::error::upgrade_declined)
        co_return Error(fmt::format("websocket handshake: refused with status {}", res.result_int()));
      co_return Error(phaseError("websocket handshake", ec));
    }
    ws_.text(true);

    buf_.reserve(s.readBufferSize);
    co_await ws_.async_read(buf_, asio::redirect_error(kTok, ec));
    if (ec) co_return Error(phaseError("Engine.IO open", ec));
    std::string first = beast::buffers_to_string(buf_.data());
    // The reader goes on with the same buffer; bytes left here would be put in front of its first
    // message.
    buf_.consume(buf_.size());
    sio::Packet p = sio::parse(first);
    if (p.kind != sio::Kind::Open) co_return Error("Engine.IO open: the server did not open a session");

    // The shorter interval wins: 25000 ms set and 10000 ms announced gives 10000, while an absent
    // or zero announcement leaves 25000. The floor of 1 ms keeps nextPing_ moving forward if the
    // setting is zero or negative.
    auto every = s.pingInterval;
    if (p.pingIntervalMs > 0) every = std::min(every, milliseconds(p.pingIntervalMs));
    pingEvery_ = std::max(every, milliseconds(1));
    {
      // Done before dial() reports success, so emit() works as soon as the caller has the client.
      // The session id is also what the I/O thread checks at its end to know that a link had
      // existed.
      std::lock_guard lk(impl_.smu);
      impl_.sid = p.sid;
      impl_.up = true;
    }
    // A default time point would be far in the past and the watchdog's first check would report a
    // receive time-out.
    lastRecv_ = Clock::now();
    nextPing_ = lastRecv_ + pingEvery_;
    co_return Error();
  }

  asio::awaitable<void> reader() {
    boost::system::error_code ec;
    for (;;) {
      co_await ws_.async_read(buf_, asio::redirect_error(kTok, ec));
      if (ec) {
        // Tested first: once the program has asked for a close, whatever error ends the read
        // counts as its own close and not as a failure.
        if (closing_)
          fail("closed by the client");
        else if (ec == websocket::error::closed)
          fail(fmt::format("closed by the server (code {})", static_cast<int>(ws_.reason().code)));
        else
          fail(fmt::format("read: {}", errorText(ec)));
        co_return;
      }
      // Any message counts as a sign of life, also a binary one, whose content is skipped below.
      lastRecv_ = Clock::now();
      if (ws_.got_text()) {
        auto d = buf_.data();
        // The view points into buf_, so handle() has to finish with it before consume(). A
        // flat_buffer keeps the message in one piece, which makes a single view enough.
        handle(std::string_view(static_cast<const char*>(d.data()), d.size()));
      }
      buf_.consume(buf_.size());
      // Gives memory back after a large message. With the default of 32768 bytes the buffer is cut
      // back once its capacity passes 131072; below that it is kept, to avoid allocating again for
      // each message.
      if (buf_.capacity() > 4 * impl_.settings.readBufferSize) {
        buf_.shrink_to_fit();
        buf_.reserve(impl_.settings.readBufferSize);
      }
      if (failed_) co_return;
    }
  }

  void handle(std::string_view text) {
    sio::Packet p = sio::parse(text);
    switch (p.kind) {
      case sio::Kind::Pong:
        awaitingPong_ = false;
        return;
      case sio::Kind::Ping:
        enqueue("3");
        return;
      case sio::Kind::Close:
        fail("Engine.IO close from the server");
        return;
      case sio::Kind::Connect:
        // Only the first connect of the default namespace is reported, so a repeated packet does
        // not run the connection handler twice.
        if (p.nsp == "/" && !connected_) {
          connected_ = true;
          impl_.deliverConnection();
        }
        return;
      case sio::Kind::Disconnect:
        if (p.nsp == "/") fail("socket.io disconnect from the server");
        return;
      case sio::Kind::Event:
        if (p.nsp != "/") {
          impl_.debug(fmt::format("event {} of namespace {} ignored", p.name, p.nsp));
          return;
        }
        impl_.deliverEvent(std::move(p.name), std::move(p.arg));
        return;
      // An error packet is reported but leaves the link up, unlike a disconnect of "/" or an
      // Engine.IO close.
      case sio::Kind::Error:
        if (p.nsp == "/") impl_.deliverError(p.errorText.empty() ? std::string("socket.io error") : p.errorText);
        return;
      case sio::Kind::Invalid:
        impl_.debug(fmt::format("unreadable packet ignored: {}", p.invalidReason));
        return;
      case sio::Kind::Open:
      case sio::Kind::Noop:
      case sio::Kind::Ack:
      case sio::Kind::Binary:
        return;
    }
  }

  // The writer and the watchdog run detached: an exception (memory) must still end the link.
  asio::awaitable<void> writer() {
    try {
      co_await writeLoop();
    } catch (const std::exception& e) {
      fail(std::string("write: ") + e.what());
    }
  }

  asio::awaitable<void> watchdog() {
    try {
      co_await watchLoop();
    } catch (const std::exception& e) {
      fail(std::string("timer: ") + e.what());
    }
  }

  asio::awaitable<void> writeLoop() {
    boost::system::error_code ec;
    for (;;) {
      if (failed_) co_return;
      if (outq_.empty()) {
        if (closing_) {
          co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(kTok, ec));
          // the reader ends with the close reply; a failed close cuts the link
          if (ec) fail("closed by the client");
          co_return;
        }
        // The timer serves as a condition variable: it never expires by itself and enqueue(),
        // requestClose() or fail() cancels it. No wake-up is lost, because nothing else runs on
        // this thread between the check of the queue and the wait.
        wake_.expires_at(Clock::time_point::max());
        co_await wake_.async_wait(asio::redirect_error(kTok, ec));
        continue;
      }
      // Moved into the coroutine's frame because asio::buffer() does not copy: the text must live
      // until the write completes.
      std::string msg = std::move(outq_.front());
      outq_.pop_front();
      // Lets the watchdog time this one write; an idle writer must not count as a slow one.
      writing_ = true;
      writeStart_ = Clock::now();
      co_await ws_.async_write(asio::buffer(msg), asio::redirect_error(kTok, ec));
      writing_ = false;
      if (ec) {
        fail(fmt::format("write: {}", errorText(ec)));
        co_return;
      }
    }
  }

  asio::awaitable<void> watchLoop() {
    const auto& s = impl_.settings;
    // Checks about eight times within the shortest limit, but no more often than every 5 ms and no
    // less than every 250 ms. With the defaults closeTimeout is the shortest: 1000 / 8 gives a
    // step of 125 ms.
    auto shortest = std::min({pingEvery_, s.pingTimeout, s.receiveTimeout, s.sendTimeout, s.closeTimeout});
    auto step = std::clamp(shortest / 8, milliseconds(5), milliseconds(250));
    boost::system::error_code ec;
    while (!failed_) {
      tick_.expires_after(step);
      co_await tick_.async_wait(asio::redirect_error(kTok, ec));
      if (failed_) co_return;
      auto now = Clock::now();
      // While closing, only the close deadline counts: enqueue() refuses pings by now, so the ping
      // limits would mean nothing.
      if (closing_) {
        if (now >= closeDeadline_) fail("closed by the client");
        continue;
      }
      if (now >= nextPing_) {
        enqueue(std::string(sio::kPing));
        nextPing_ = now + pingEvery_;
        // Keeps the time of the oldest unanswered ping. With the defaults and no pong at all,
        // pings go out at about 25, 50 and 75 s, and the ping time-out falls just after 85 s if
        // other traffic holds off the receive time-out. Restarting the clock at each ping would
        // mean it never expires.
        if (!awaitingPong_) {
          awaitingPong_ = true;
          pingSent_ = now;
        }
      }
      if (awaitingPong_ && now - pingSent_ > s.pingTimeout)
        fail("ping timeout");
      else if (now - lastRecv_ > s.receiveTimeout)
        fail("receive timeout");
      else if (writing_ && now - writeStart_ > s.sendTimeout)
        fail("send timeout");
    }
  }

  // Ends the link once: every pending operation completes with an error and the I/O thread
  // runs out of work.
  void fail(std::string why) {
    // One broken link is often noticed by several coroutines; the first call decides the reason
    // and the rest do nothing.
    if (failed_) return;
    failed_ = true;
    impl_.debug("link down: " + why);
    impl_.setDown(std::move(why));
    // Both timers must be cancelled, or their coroutines would stay suspended. The writer's wait
    // has no end of its own, so ioc.run() would not return and the I/O thread could not be joined.
    wake_.cancel();
    tick_.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

  SioClient::Impl& impl_;
  WS ws_;
  tcp::resolver resolver_;
  asio::steady_timer dialTimer_, wake_, tick_;
  beast::flat_buffer buf_;
  std::deque<std::string> outq_;
  bool dialTimedOut_ = false;
  bool failed_ = false;
  bool closing_ = false;
  bool connected_ = false;
  bool writing_ = false;
  bool awaitingPong_ = false;
  milliseconds pingEvery_{25000};
  Clock::time_point lastRecv_, nextPing_, pingSent_, writeStart_, closeDeadline_;
};

using PlainWS = websocket::stream<beast::tcp_stream>;
using TlsWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

Result<std::shared_ptr<SioClient>> SioClient::dial(const std::string& address, const TransportSettings& settings,
                                                   std::shared_ptr<Dispatcher> dispatcher) {
  auto addr = parseWsAddress(address);
  if (!addr) return fail(addr.error());
  // Every client holds a TLS context, also for a plain address.
  if (Error e = openssl::load()) return fail(e);
  std::shared_ptr<SioClient> client(new SioClient());
  auto impl = std::make_shared<Impl>();
  client->impl_ = impl;
  impl->settings = settings;
  impl->dispatcher = dispatcher ? std::move(dispatcher) : std::make_shared<Dispatcher>();
  impl->owner = client;
  impl->addr = *addr;

  try {
    if (addr->tls) {
      boost::system::error_code ec;
      impl->sslctx.set_default_verify_paths(ec);
      if (!settings.caFile.empty()) {
        impl->sslctx.load_verify_file(settings.caFile, ec);
        if (ec) return failf("TLS: cannot load the certificates of {}: {}", settings.caFile, errorText(ec));
      }
      impl->sslctx.set_verify_mode(ssl::verify_peer);
      impl->session = std::make_unique<Session<TlsWS>>(*impl, impl->ioc, impl->sslctx);
    } else {
      impl->session = std::make_unique<Session<PlainWS>>(*impl, impl->ioc);
    }
  } catch (const std::exception& e) {
    return failf("dial {}: {}", address, e.what());
  }

  // Shared with the thread: get() below can return while set_value() is still finishing on the
  // other side, so the promise must not die with this function's frame.
  auto dialed = std::make_shared<std::promise<Error>>();
  auto result = dialed->get_future();
  impl->selfRef = impl;
  impl->thread = std::thread([raw = impl.get(), dialed]() {
    // Spawned before run(), which returns at once when the context has no work.
    asio::co_spawn(raw->ioc, raw->session->run(dialed.get()), asio::detached);
    bool open = false;
    try {
      for (;;) {
        // An exception from a handler leaves run() with work still pending. Asio allows run() to
        // be called again without a restart, so the loop resumes until the work is gone.
        try {
          raw->ioc.run();
          break;
        } catch (const std::exception& e) {
          raw->debug(std::string("I/O error: ") + e.what());
        }
      }
    } catch (...) {
    }
    {
      std::lock_guard lk(raw->smu);
      open = !raw->sid.empty();
      raw->up = false;
      if (raw->reason.empty()) raw->reason = "link closed";
    }
    // Queued before ioDone is set, and the order matters: close() waits for ioDone and then drains
    // the dispatcher, so it must find this task there. A failed dial has no session id and reports
    // no disconnection.
    if (open) raw->deliverDisconnection();
    std::shared_ptr<Impl> keep;
    {
      std::lock_guard lk(raw->smu);
      raw->ioDone = true;
      keep = std::move(raw->selfRef);  // dropped after the lock; the client still holds impl
    }
    raw->doneCv.notify_all();
  });

  Error e = result.get();
  if (e) {
    // A failed dial leaves the context without work, so the join is short. The client's destructor
    // then finds ioDone set and the thread no longer joinable.
    impl->thread.join();
    return fail(e);
  }
  return client;
}

SioClient::~SioClient() {
  if (!impl_) return;
  close();
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id())
      impl_->thread.detach();  // cannot happen: the I/O thread never holds the client
    else
      impl_->thread.join();
  }
}

Error SioClient::on(const std::string& name, EventHandler h) {
  if (name.empty()) return Error("an event needs a name");
  std::lock_guard lk(impl_->hmu);
  impl_->handlers[name] = std::move(h);
  return Error();
}

void SioClient::onConnection(ChannelHandler h) {
  std::lock_guard lk(impl_->hmu);
  impl_->onConnection = std::move(h);
}

void SioClient::onDisconnection(ChannelHandler h) {
  std::lock_guard lk(impl_->hmu);
  impl_->onDisconnection = std::move(h);
}

void SioClient::onError(ErrorHandler h) {
  std::lock_guard lk(impl_->hmu);
  impl_->onError = std::move(h);
}

// A second call does nothing. Packets read since the dial, the first connect among them, wait in
// pending, so handlers set between dial() and start() miss nothing.
void SioClient::start() {
  std::lock_guard lk(impl_->imu);
  if (impl_->started) return;
  impl_->started = true;
  for (auto& t : impl_->pending) impl_->dispatcher->post(std::move(t));
  impl_->pending.clear();
}

Error SioClient::emit(std::string_view name, const ojson& payload) {
  // Encoded before the lock, so a large payload does not hold up the I/O thread. A return without
  // error means queued, not sent: a later write failure shows only as the link going down.
  std::string text = sio::encodeEvent(name, vn::toCompactJson(payload));
  std::lock_guard lk(impl_->smu);
  if (!impl_->up || impl_->closing) return Error("the socket.io connection is closed");
  // Posting under the lock: the I/O thread cannot be past its last task while up is set.
  asio::post(impl_->ioc,
             [raw = impl_.get(), text = std::move(text)]() mutable { raw->session->enqueue(std::move(text)); });
  return Error();
}

void SioClient::close() {
  std::unique_lock lk(impl_->smu);
  // Only the first call posts the request, and none is posted once the I/O thread has finished, as
  // nothing would run it. Later calls still wait below.
  if (!impl_->closing && !impl_->ioDone) {
    impl_->closing = true;
    asio::post(impl_->ioc, [raw = impl_.get()]() { raw->session->requestClose(); });
  }
  // The watchdog cuts the link at closeTimeout; this wait is only a backstop.
  impl_->doneCv.wait_for(lk, impl_->settings.closeTimeout + std::chrono::seconds(5), [&] { return impl_->ioDone; });
  // Released before the drain: a handler that is still running may call emit() or open(), which
  // take smu, and would otherwise block until the drain gave up.
  lk.unlock();
  // The disconnection is handed to the dispatcher as the link ends: once close() returns, its
  // handler has run, so a caller may free what the handlers use (the logger among them).
  if (impl_->dispatcher) impl_->dispatcher->drain(impl_->settings.closeTimeout);
}

std::string SioClient::sessionId() const {
  std::lock_guard lk(impl_->smu);
  // Not cleared when the link goes down, so handlers can still read the id of the connection that
  // ended.
  return impl_->sid;
}

bool SioClient::open() const {
  std::lock_guard lk(impl_->smu);
  return impl_->up && !impl_->closing;
}

std::string SioClient::closeReason() const {
  std::lock_guard lk(impl_->smu);
  // Still empty after close() has been requested, until the link has really ended, because up
  // stays set during the close handshake.
  return impl_->up ? std::string() : impl_->reason;
}

}  // namespace vn::wss
