// WSManager against real servers: the socket.io 4 channel of the fakes (allowEIO3), a raw
// Engine.IO server for what a real server will not send, and a TCP relay that can refuse
// dials. Short server ping timings make the ping tests quick; reconnections take the real 2 s.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vnwss/wsmanager.h"

namespace vn::wss {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::LogFile;
using test::NodeDriver;
using test::waitUntil;

// What the connection callbacks and handlers saw, from their threads.
struct Recorder {
  // Guards the three vectors, which the manager's threads fill while the test thread reads. It is
  // mutable so that the const readers can lock it.
  mutable std::mutex mu;
  std::vector<std::string> calls;  // "connect", "disconnect", "reconnect:<old sid>", "error:<text>", "end"
  std::vector<std::string> subscribed;
  std::vector<std::pair<std::string, ojson>> events;

  void add(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  std::size_t countCalls(const std::string& s) const {
    std::lock_guard lk(mu);
    return std::count(calls.begin(), calls.end(), s);
  }
  std::vector<std::string> callsCopy() const {
    std::lock_guard lk(mu);
    return calls;
  }
  // Returns a copy, so the test can index it without the lock while further events arrive.
  std::vector<std::pair<std::string, ojson>> eventsCopy() const {
    std::lock_guard lk(mu);
    return events;
  }
  std::size_t eventCount(const std::string& name) const {
    std::lock_guard lk(mu);
    return std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == name; });
  }
  // The returned handler keeps a pointer to this recorder and its own copy of the name. The
  // recorder must therefore outlive the manager that stores the handler.
  EventHandler handler(const std::string& name) {
    return [this, name](const Channel&, const ojson& arg) {
      std::lock_guard lk(mu);
      events.emplace_back(name, arg);
    };
  }

  WSCallBacks callbacks() {
    WSCallBacks cb;
    cb.OnConnectCB = [this](const Channel&) { add("connect"); };
    cb.OnDisconnectCB = [this](const Channel&) { add("disconnect"); };
    cb.OnErrorCB = [this](const Channel&, const Error& e) { add("error:" + e.message()); };
    // The old session id goes into the text, so a test can check which link the reconnection
    // replaced.
    cb.OnReconnectCB = [this](const std::string& old, const Channel&) { add("reconnect:" + old); };
    cb.OnEndOfAttemptsCB = [this](const Channel&) { add("end"); };
    return cb;
  }
};

// Hands out "sid-1", "sid-2", ...: each handshake must carry the value of its own moment.
struct CookieSource {
  // Also tells how often a cookie was asked for; atomic because reconnections ask from a thread of
  // the manager.
  std::atomic<int> n{0};
  std::function<Result<std::string>()> fn() {
    return [this]() -> Result<std::string> { return "sid-" + std::to_string(++n); };
  }
};

struct Conf {
  std::string url;
  TransportSettings transport{};
  // With -1 the manager does dial again after a drop, 0 ends at the first loss, and a positive
  // number is the limit of attempts.
  int tries = -1;
  int intervalSec = 2;
};

// Builds the manager with its callbacks wired to rec and its log to a file. It keeps pointers into
// rec and log, so tests declare both before the manager: locals are destroyed in reverse order.
WSManager makeManager(const Conf& s, Recorder& rec, LogFile& log, std::function<Result<std::string>()> cookie) {
  WSReconnectParams rp;
  rp.ReconnectTriesNb = s.tries;
  rp.ReconnectIntervalSec = s.intervalSec;
  rp.AutoSetCallbacks = true;
  rp.AutoSubscribesEvt = true;
  // Called for the names whose handlers are restored after a reconnection. It locks rec.mu because
  // it may run on another thread than the test, and an Error without content reports success.
  rp.SubscribeToEvtFct = [&rec](const std::string& name) {
    std::lock_guard lk(rec.mu);
    rec.subscribed.push_back(name);
    return Error();
  };
  return WSManager(s.url, WSCookieDesc{"vn-sid", std::move(cookie)}, &log.logger, rec.callbacks(), rp, s.transport);
}

// After a drop, wait for DISCONNECTED before waiting for CONNECTED again; otherwise the second
// wait could be satisfied by the old link.
bool waitStatus(const WSManager& m, ConnectionStatus st, std::chrono::milliseconds limit = 5s) {
  return waitUntil([&] { return m.status() == st; }, limit);
}

TEST(WSManagerLive, ConnectsDeliversInOrderSendsAndKeepsPinging) {
  // The server drops a client that has not pinged for 150 + 150 ms.
  NodeDriver d({{"pingInterval", 150}, {"pingTimeout", 150}, {"requireAuth", "Bearer tok"}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url() + "/api/v1"}, rec, log, cookies.fn());
  m.setAdditionalHeader("Authorization", "Bearer tok");
  EXPECT_EQ(m.status(), ConnectionStatus::IDLE);

  // An Error tests true when it holds a failure, so ASSERT_FALSE around a manager call means that
  // the call succeeded.
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  EXPECT_TRUE(m.connected());
  EXPECT_EQ(rec.callsCopy(), std::vector<std::string>{"connect"});

  json st = d.state();
  ASSERT_EQ(st["handshakes"].size(), 1u);
  const json& hs = st["handshakes"][0];
  // rfind with position 0 is a prefix test. It also shows that the /api/v1 path of the configured
  // URL does not reach the handshake.
  EXPECT_EQ(hs["url"].get<std::string>().rfind("/socket.io/?EIO=3&transport=websocket", 0), 0u) << hs["url"];
  EXPECT_EQ(hs["eio"], 3);
  // Exactly one cookie header, holding the first value handed out: the source was asked once for
  // this handshake.
  EXPECT_EQ(hs["cookieHeaders"], json::array({"vn-sid=sid-1"}));
  EXPECT_EQ(hs["authorization"], "Bearer tok");
  EXPECT_TRUE(hs["accepted"].get<bool>());

  // Connecting twice is refused and leaves the link alone.
  EXPECT_EQ(m.ConnectWebSocket("x").message(), "This WebSocket is already connected");
  EXPECT_EQ(log.count("[WS MANAGER] The WebSocket is already connected"), 1u);

  // The handler has to be in place before the server emits, or the first events of the sequence
  // would find none.
  ASSERT_FALSE(m.RecordEventCallBack("event:seq", rec.handler("event:seq")));
  d.call({{"op", "emitSeq"}, {"name", "event:seq"}, {"count", 300}});
  ASSERT_TRUE(waitUntil([&] { return rec.eventCount("event:seq") == 300; }, 10s));
  auto evs = rec.eventsCopy();
  // With 300 events recorded, index equal to seq for each of them rules out loss, repetition and
  // reordering at once.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(evs[i].second["seq"], i);

  // The payload arrives as the first element of the event's argument array, with <, > and &
  // unchanged.
  ASSERT_FALSE(m.SendEvent("client:hello", ojson{{"text", "<a & b>"}, {"n", 1}}));
  st = d.call({{"op", "waitEvents"}, {"name", "client:hello"}, {"count", 1}});
  EXPECT_EQ(st["events"][0]["args"], json::parse(R"([{"text":"<a & b>","n":1}])"));

  // Eight of the server's ping windows: the link stays up.
  std::this_thread::sleep_for(2400ms);
  st = d.state();
  EXPECT_TRUE(st["disconnections"].empty()) << st["disconnections"];
  EXPECT_EQ(st["connectionCount"], 1);
  EXPECT_EQ(m.status(), ConnectionStatus::CONNECTED);
  EXPECT_EQ(rec.countCalls("disconnect"), 0u);
  EXPECT_FALSE(m.CloseWebSocket());
}

// Follows one link through a drop made by the server: the state in between, the time until the new
// dial, what the second handshake carries, and whether handlers and sending work afterwards.
TEST(WSManagerLive, ReconnectsAfterServerDropWithFreshCookieAndRestoresHandlers) {
  NodeDriver d({{"pingInterval", 300}, {"pingTimeout", 300}, {"requireAuth", "Bearer tok"}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  m.setAdditionalHeader("Authorization", "Bearer tok");
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));

  // A second handler for a name replaces the first, with one warning.
  std::atomic<int> firstCalls{0};
  ASSERT_FALSE(m.RecordEventCallBack("event:a", [&](const Channel&, const ojson&) { ++firstCalls; }));
  ASSERT_FALSE(m.RecordEventCallBack("event:a", rec.handler("event:a")));
  ASSERT_FALSE(m.RecordEventCallBack("event:b", rec.handler("event:b")));
  EXPECT_EQ(log.count("[WS MANAGER] A callback is already saved for event:a. It will be overwritten..."), 1u);

  std::string firstId = d.state()["handshakes"][0]["id"];
  // The command goes to the driver over its pipe, so it works whatever the state of the websocket.
  d.call({{"op", "drop"}});
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::DISCONNECTED));
  EXPECT_FALSE(m.connected());
  EXPECT_EQ(m.oldSID(), firstId);
  // n is the total, so 2 means the first link plus one reconnection. The driver's 8 s limit is
  // shorter than the 20 s of call(), so the driver gets to answer before call() gives up.
  json st = d.call({{"op", "waitConnections"}, {"n", 2}, {"timeoutMs", 8000}});
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));

  const json& hs2 = st["handshakes"][1];
  // Both times are the driver's own and in milliseconds, so polling delays in the test do not
  // matter. The lower bound allows 100 ms below the 2 s interval.
  double gapMs = hs2["time"].get<double>() - st["disconnections"][0]["time"].get<double>();
  EXPECT_GE(gapMs, 1900) << "reconnected too early";
  EXPECT_LE(gapMs, 4000);
  // The cookie is fetched again for the new handshake, while the additional header is remembered
  // from the setup.
  EXPECT_EQ(hs2["cookieHeaders"], json::array({"vn-sid=sid-2"}));
  EXPECT_EQ(hs2["authorization"], "Bearer tok");
  // A successful reconnection resets the counter, so a later drop starts again with attempt 1.
  EXPECT_EQ(m.reconnectAttempt(), 0);
  EXPECT_EQ(log.count("[WS MANAGER] New attempt (n°1) for WebSocket reconnection on " + d.url()), 1u);
  // The first attempt is logged, but below info level; only each tenth one is raised to info.
  EXPECT_EQ(log.count("level=info msg=\"[WS MANAGER] New attempt"), 0u);

  auto calls = rec.callsCopy();
  // A restored link reports through the reconnect callback with the old id, and connect is not
  // called a second time.
  EXPECT_EQ(calls, (std::vector<std::string>{"connect", "disconnect", "reconnect:" + firstId}));
  {
    std::lock_guard lk(rec.mu);
    // event:a was recorded twice but is subscribed once, since the second handler took the place
    // of the first.
    EXPECT_EQ(rec.subscribed, (std::vector<std::string>{"event:a", "event:b"}));
  }

  d.call({{"op", "emit"}, {"name", "event:a"}, {"payload", {{"after", "reconnection"}}}});
  d.call({{"op", "emit"}, {"name", "event:b"}, {"payload", 2}});
  // event:b was emitted last, so once it has arrived event:a must have been delivered before it
  // and can be counted without another wait.
  ASSERT_TRUE(waitUntil([&] { return rec.eventCount("event:b") == 1; }, 5s));
  EXPECT_EQ(rec.eventCount("event:a"), 1u);
  EXPECT_EQ(firstCalls.load(), 0);
  EXPECT_FALSE(m.SendEvent("client:back", 1));
  d.call({{"op", "waitEvents"}, {"name", "client:back"}, {"count", 1}});
  EXPECT_FALSE(m.CloseWebSocket());
}

// A close by the program differs from a drop: no disconnect callback, no attempt to reconnect, and
// a clear goodbye to the server.
TEST(WSManagerLive, OwnCloseEndsTheChannelForGood) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket("given"));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  EXPECT_EQ(d.state()["handshakes"][0]["cookieHeaders"], json::array({"vn-sid=given"}));
  EXPECT_EQ(cookies.n.load(), 0);  // a given value is not asked for

  // The disconnection has been handled when the close returns: whatever the handlers use
  // (the logger here) may be freed right after it.
  EXPECT_FALSE(m.CloseWebSocket());
  EXPECT_EQ(m.status(), ConnectionStatus::DISCONNECTED);
  EXPECT_EQ(log.count("WebSocket Disconnection for"), 1u);
  // The server notices the close a little later than the client, so its view is polled.
  ASSERT_TRUE(waitUntil([&] { return !d.state()["disconnections"].empty(); }, 5s));
  // This is the reason socket.io gives when the client sends a disconnect packet. A connection
  // that was merely cut would show another one.
  EXPECT_EQ(d.state()["disconnections"][0]["reason"], "client namespace disconnect");

  // Closing again and sending are refused with the texts of the program.
  EXPECT_EQ(m.CloseWebSocket().message(), "The WebSocket needs to be connected to close it");
  EXPECT_EQ(m.SendEvent("x", 1).message(), "the WebSocket needs to be connected to emit an event");
  // Longer than the 2 s interval, so an attempt scheduled by mistake would have been made and
  // counted by now.
  std::this_thread::sleep_for(2600ms);
  EXPECT_EQ(d.state()["connectionCount"], 1);
  EXPECT_EQ(rec.countCalls("disconnect"), 0u);
  EXPECT_EQ(log.count("New attempt"), 0u);
}

// The close must reach an attempt that is still waiting for its time, from a thread that has
// nothing to do with the manager.
TEST(WSManagerLive, CloseFromAnotherThreadDuringTheReconnectionWaitStopsIt) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  d.call({{"op", "drop"}});
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::DISCONNECTED));
  Error closeErr;
  // closeErr needs no lock: the thread writes it, and the test reads it only after the join.
  std::thread signalThread([&] { closeErr = m.CloseWebSocket(); });
  signalThread.join();
  // With the link down the close returns an error, yet it still cancels the pending attempt, as
  // the checks below show. A caller must not take this error to mean that nothing was done.
  EXPECT_EQ(closeErr.message(), "The WebSocket needs to be connected to close it");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(d.state()["connectionCount"], 1);
  EXPECT_EQ(log.count("New attempt"), 0u);
}

// The limit can be changed while connected, and the next drop goes by the new value: no dial, just
// the end callback and one log line.
TEST(WSManagerLive, NoReconnectionOnceToldToStop) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  m.setReconnectTriesNb(0);  // what the session-expired event does
  d.call({{"op", "drop"}});
  ASSERT_TRUE(waitUntil([&] { return rec.countCalls("end") == 1; }, 5s));
  EXPECT_EQ(
      log.count("[WS MANAGER] The maximum number of reconnection attempts have been reached for the WebSocket on: " +
                d.url()),
      1u);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(d.state()["connectionCount"], 1);
  EXPECT_EQ(m.status(), ConnectionStatus::DISCONNECTED);
}

// Handlers must not run where the pings are sent: 1.5 s of blocking covers more than seven of the
// 200 ms windows, and the server would have dropped the link.
TEST(WSManagerLive, BlockingHandlerDoesNotStopThePings) {
  // The server gives up on a silent client after 100 + 100 ms; the handler blocks for 1.5 s.
  NodeDriver d({{"pingInterval", 100}, {"pingTimeout", 100}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  std::atomic<bool> blocked{false};
  auto record = rec.handler("event:slow");
  ASSERT_FALSE(m.RecordEventCallBack("event:slow", [&](const Channel& ch, const ojson& arg) {
    // Only the first event blocks. The other 19 arrive meanwhile and have to be kept until it is
    // done.
    if (arg["seq"] == 0) {
      blocked = true;
      std::this_thread::sleep_for(1500ms);
    }
    record(ch, arg);
  }));
  d.call({{"op", "emitSeq"}, {"name", "event:slow"}, {"count", 20}});
  // Makes sure that the handler really is blocking before the wait for all 20 events begins.
  ASSERT_TRUE(waitUntil([&] { return blocked.load(); }, 5s));
  ASSERT_TRUE(waitUntil([&] { return rec.eventCount("event:slow") == 20; }, 5s));
  auto evs = rec.eventsCopy();
  // The backlog comes out in the order sent; event 0 is recorded first although its handler took
  // the longest.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(evs[i].second["seq"], i);
  json st = d.state();
  EXPECT_TRUE(st["disconnections"].empty()) << st["disconnections"];
  EXPECT_EQ(st["connectionCount"], 1);
  EXPECT_EQ(rec.countCalls("disconnect"), 0u);
  EXPECT_FALSE(m.CloseWebSocket());
}

// A refused dial has to count as an attempt and schedule the next one, not end the series.
TEST(WSManagerLive, FailedDialDuringReconnectionSchedulesTheNextAttempt) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  // Going through the relay lets the test refuse dials while the server behind it and the driver
  // keep running.
  Conf s{d.relayUrl()};
  s.tries = 5;
  WSManager m = makeManager(s, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  // Paused before the drop, so that the first attempt cannot slip through.
  d.call({{"op", "relay.pause"}});  // dials are refused from now on
  d.call({{"op", "drop"}});
  // The log line appears after the 2 s interval and the refused dial, which the 5 s limit covers.
  ASSERT_TRUE(waitUntil([&] { return log.count("An error occurred while connecting to the WebSocket on") >= 1; }, 5s));
  EXPECT_EQ(log.count("New attempt (n°1)"), 1u);
  EXPECT_EQ(m.status(), ConnectionStatus::DISCONNECTED);
  d.call({{"op", "relay.resume"}});
  // The refused dial never reached the server, so the successful second attempt is its connection
  // number 2.
  d.call({{"op", "waitConnections"}, {"n", 2}, {"timeoutMs", 6000}});
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  EXPECT_GE(log.count("New attempt (n°2)"), 1u);
  EXPECT_EQ(m.reconnectAttempt(), 0);
  // Two attempts or so out of five: the end callback belongs to a used-up limit, not to a single
  // failure.
  EXPECT_EQ(rec.countCalls("end"), 0u);
  EXPECT_FALSE(m.CloseWebSocket());
}

// Sends from four threads share one link. Frames must not mix, and each thread's events must keep
// their order; no order between the threads is asked for.
TEST(WSManagerLive, ConcurrentSendsAndClosesFromSeveralThreads) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.url()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(m.SendEvent("client:n", ojson{{"t", t}, {"i", i}}));
    });
  for (auto& t : ts) t.join();
  // Waits for all 4 x 100 = 400 events, so the loop below sees each thread's full sequence.
  json st = d.call({{"op", "waitEvents"}, {"name", "client:n"}, {"count", kThreads * kEach}});
  // Starts at -1 so that the first event expected of a thread is i = 0. Each step must then be
  // exactly one higher, which catches gaps as well as swaps.
  std::vector<int> last(kThreads, -1);
  for (const auto& e : st["events"]) {
    int t = e["args"][0]["t"], i = e["args"][0]["i"];
    EXPECT_EQ(i, last[t] + 1) << "thread " << t;
    last[t] = i;
  }
  // Either may be the one that closes; only that neither crashes nor blocks matters here.
  std::thread a([&] { (void)m.CloseWebSocket(); });
  std::thread b([&] { (void)m.CloseWebSocket(); });
  a.join();
  b.join();
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::DISCONNECTED));
  // Whichever close wins, it is the program's own, so the disconnect callback stays silent.
  EXPECT_EQ(rec.countCalls("disconnect"), 0u);
}

// ---- what only a hand-written server sends ----

TEST(WSManagerRaw, AckIdsAndOtherNamespacesAndErrors) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.rawUrl()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  // nsp gets a handler as well, so its silence later proves that the namespace was filtered and
  // not that nobody listened.
  for (const char* n : {"ackme", "nsp", "plain"}) ASSERT_FALSE(m.RecordEventCallBack(n, rec.handler(n)));
  // An ack id does not change delivery, frames for /other are ignored together with their error,
  // and 42garbage is skipped. The frame for plain goes last as a marker: once it is handled, so
  // are the ones before it.
  for (const char* f :
       {R"(4217["ackme",{"a":1}])", R"(42/other,["nsp",{"b":2}])", R"(42/other,7["nsp",3])", R"(44/other,"not for us")",
        "42garbage", R"(44"not allowed")", R"(44{"message":"bad token"})", R"(42["plain",{"c":3}])"})
    d.call({{"op", "raw.send"}, {"text", f}});
  ASSERT_TRUE(waitUntil([&] { return rec.eventCount("plain") == 1; }, 5s));
  auto evs = rec.eventsCopy();
  ASSERT_EQ(evs.size(), 2u);  // nothing of the other namespace
  EXPECT_EQ(evs[0].first, "ackme");
  EXPECT_EQ(evs[0].second, ojson::parse(R"({"a":1})"));
  EXPECT_EQ(evs[1].second, ojson::parse(R"({"c":3})"));
  // Both forms of error, a bare string and an object with a message, give the plain text. The
  // unreadable frame causes no error callback.
  EXPECT_EQ(rec.callsCopy(), (std::vector<std::string>{"connect", "error:not allowed", "error:bad token"}));
  EXPECT_EQ(log.count("[WS MANAGER] WebSocket error for " + d.rawUrl() + ". Error: not allowed"), 1u);
  EXPECT_EQ(m.status(), ConnectionStatus::CONNECTED);  // none of it ends the link
  EXPECT_FALSE(m.CloseWebSocket());
}

// Messages this large must arrive and leave whole, whatever pieces the transport cuts them into.
TEST(WSManagerRaw, MessagesOfSeveralMebibytesBothWays) {
  NodeDriver d;
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({d.rawUrl()}, rec, log, cookies.fn());
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  ASSERT_FALSE(m.RecordEventCallBack("big", rec.handler("big")));
  constexpr int kSize = 2 * 1024 * 1024;
  d.call({{"op", "raw.sendBig"}, {"name", "big"}, {"size", kSize}});
  ASSERT_TRUE(waitUntil([&] { return rec.eventCount("big") == 1; }, 10s));
  auto evs = rec.eventsCopy();
  EXPECT_EQ(evs[0].second["size"], kSize);
  // Compares the whole content, since a matching size alone would not show a damaged piece in the
  // middle.
  EXPECT_EQ(evs[0].second["blob"].get<std::string>(), std::string(kSize, 'x'));

  constexpr std::size_t kUp = 3 * 1024 * 1024;
  ASSERT_FALSE(m.SendEvent("up", ojson{{"blob", std::string(kUp, 'y')}}));
  json st = d.call({{"op", "raw.waitFrames"}, {"n", 1}});
  // The frame is the 17 characters before the blob, the blob itself and the 3 closing characters
  // "}], so 17 + 3145728 + 3 = 3145748. It also shows that the event went out as one message.
  EXPECT_EQ(st["connections"][0]["frames"][0]["length"], std::string(R"(42["up",{"blob":")").size() + kUp + 3);
  EXPECT_EQ(m.status(), ConnectionStatus::CONNECTED);
  EXPECT_FALSE(m.CloseWebSocket());
}

// A bare cut, a close frame and the protocol-level goodbyes must look the same to the program: one
// disconnect callback and one log line, then the end of attempts.
TEST(WSManagerRaw, EveryWayAServerEndsTheLinkIsADisconnection) {
  struct {
    const char* what;
    json op;
  } cases[] = {
      {"cut without close frame", {{"op", "raw.destroy"}}},
      {"close frame", {{"op", "raw.closeFrame"}, {"code", 4000}}},
      {"Engine.IO close", {{"op", "raw.send"}, {"text", "1"}}},
      {"socket.io disconnect", {{"op", "raw.send"}, {"text", "41"}}},
  };
  // The server is shared by all the cases, while the manager, recorder and log are new in each
  // round, so their counts start at zero.
  NodeDriver d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    LogFile log;
    CookieSource cookies;
    Conf s{d.rawUrl()};
    s.tries = 0;  // the disconnection is the point here, not the reconnection
    WSManager m = makeManager(s, rec, log, cookies.fn());
    ASSERT_FALSE(m.ConnectWebSocket(""));
    ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
    d.call(c.op);
    // With no tries allowed, end is the last callback of a lost link, so the full list can be
    // compared once it has come.
    ASSERT_TRUE(waitUntil([&] { return rec.countCalls("end") == 1; }, 5s));
    EXPECT_EQ(rec.callsCopy(), (std::vector<std::string>{"connect", "disconnect", "end"}));
    EXPECT_EQ(log.count("WebSocket Disconnection while not expecting it"), 1u);
    EXPECT_EQ(m.status(), ConnectionStatus::DISCONNECTED);
  }
}

// A peer that stops answering leaves the TCP connection open, so only the client's own ping
// timeout can notice it.
TEST(WSManagerRaw, SilenceAfterTheHandshakeIsADropAndReconnects) {
  NodeDriver d(json{{"raw", {{"answerPings", false}}}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  Conf s{d.rawUrl()};
  // These client-side values are short to keep the test quick: a ping goes out after 100 ms, and
  // 400 ms without an answer count as a drop.
  s.transport.pingInterval = 100ms;
  s.transport.pingTimeout = 400ms;
  WSManager m = makeManager(s, rec, log, cookies.fn());
  // Taken before the dial, so the measured time includes the handshake and cannot fall short of
  // the 400 ms timeout.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_FALSE(m.ConnectWebSocket(""));
  ASSERT_TRUE(waitUntil([&] { return rec.countCalls("disconnect") == 1; }, 5s));
  auto dropAfter = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(dropAfter, 400ms);
  EXPECT_LT(dropAfter, 2s);
  json st = d.call({{"op", "raw.waitConnections"}, {"n", 2}, {"timeoutMs", 6000}});
  EXPECT_GE(st["connections"][0]["pings"].get<int>(), 1);
  // The raw server reports the number of cookie headers, whereas the socket.io channel lists their
  // values.
  EXPECT_EQ(st["connections"][1]["cookieHeaders"], 1);
  // The second link is silent too and may already have dropped: closing is only clean-up here.
  (void)m.CloseWebSocket();
}

// Between the upgrade and the server's connect packet the link is open but not yet connected:
// a wait that starts then must take it as open (events are on their way), not as never opened.
TEST(WSManagerRaw, OpenedBeforeTheConnectPacketConnectedAfter) {
  // The raw server holds back the connect packet, which the test sends itself further down. That
  // makes the state in between last long enough to check.
  NodeDriver d(json{{"raw", {{"sendConnect", false}}}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  Conf s{d.rawUrl()};
  WSManager m = makeManager(s, rec, log, cookies.fn());
  EXPECT_FALSE(m.opened());
  // Returns without an error once the link is open; it does not wait for the connect packet.
  ASSERT_FALSE(m.ConnectWebSocket(""));
  EXPECT_TRUE(m.opened());
  EXPECT_EQ(m.status(), ConnectionStatus::IDLE);
  d.call({{"op", "raw.send"}, {"text", "40"}});
  ASSERT_TRUE(waitStatus(m, ConnectionStatus::CONNECTED));
  EXPECT_TRUE(m.opened());
  (void)m.CloseWebSocket();
}

// A server that accepts the upgrade and then says nothing must fail the first dial within the
// receive timeout. Such a failure is returned to the caller and not retried, unlike the cookie
// failures further down.
TEST(WSManagerRaw, NoOpenPacketFailsTheDialWithoutRetrying) {
  NodeDriver d(json{{"raw", {{"sendOpen", false}}}});
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  Conf s{d.rawUrl()};
  s.transport.receiveTimeout = 500ms;
  WSManager m = makeManager(s, rec, log, cookies.fn());
  auto t0 = std::chrono::steady_clock::now();
  Error e = m.ConnectWebSocket("");
  // Well above the 500 ms timeout to allow for slow machines, but low enough to catch a dial that
  // hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("Engine.IO open"), std::string::npos) << e.message();
  EXPECT_EQ(m.status(), ConnectionStatus::IDLE);
  // The log names the address really dialled, with the ws scheme and query, not the URL the
  // manager was given.
  EXPECT_EQ(log.count("[WS MANAGER] An error occurred while connecting to the WebSocket on ws://127.0.0.1:" +
                      std::to_string(d.rawPort) + "/socket.io/?EIO=3&transport=websocket. Error: "),
            1u);
  std::this_thread::sleep_for(2500ms);
  // The one connection is the failed dial itself; a retry after the 2 s interval would have made
  // it two.
  EXPECT_EQ(d.rawState()["connections"].size(), 1u);
}

// ---- attempts without a server ----

TEST(WSManagerAttempts, CookieFailuresRetryAndEveryTenthAttemptIsLoggedAtInfo) {
  Recorder rec;
  LogFile log;
  std::atomic<int> asked{0};
  Conf s{"http://127.0.0.1:1"};
  s.tries = 21;
  // Without a pause between attempts, all 21 run at once and the test stays short.
  s.intervalSec = 0;
  WSManager m = makeManager(s, rec, log, [&]() -> Result<std::string> {
    ++asked;
    return fail("version request failed: connection refused");
  });
  Error e = m.ConnectWebSocket("");
  // The first failure goes back to the caller with the cookie source's own text, although attempts
  // continue in the background.
  EXPECT_EQ(e.message(), "version request failed: connection refused");
  ASSERT_TRUE(waitUntil([&] { return rec.countCalls("end") == 1; }, 10s));
  EXPECT_EQ(asked.load(), 22);  // the first connection and 21 attempts
  std::string t = log.text();
  for (int n = 1; n <= 21; ++n) {
    std::string line = "[WS MANAGER] New attempt (n°" + std::to_string(n) + ") for WebSocket reconnection on " + s.url;
    // Attempts 10 and 20 are expected at info, the other 19 at debug.
    std::string level = (n % 10 == 0) ? "level=info" : "level=debug";
    auto p = t.find(line + "\"");
    ASSERT_NE(p, std::string::npos) << n;
    // Goes back to the start of the log line to read its level. For the very first line rfind
    // gives npos, and npos + 1 wraps to 0, the start of the text.
    auto lineStart = t.rfind('\n', p);
    std::string head = t.substr(lineStart + 1, p - lineStart - 1);
    EXPECT_NE(head.find(level), std::string::npos) << n << ": " << head;
  }
  EXPECT_EQ(log.count("New attempt (n°22)"), 0u);
  EXPECT_EQ(log.count("An error occurred while getting a cookie value: version request failed"), 22u);
  EXPECT_EQ(log.count("The maximum number of reconnection attempts have been reached"), 1u);
  // No attempt ever got a link, so the status never left IDLE, in contrast to DISCONNECTED after a
  // lost one.
  EXPECT_EQ(m.status(), ConnectionStatus::IDLE);
}

// A URL that cannot be parsed fails before anything is dialled, and the log shows it as it was
// given.
TEST(WSManagerAttempts, UnparsableURLIsLoggedAndNotDialled) {
  Recorder rec;
  LogFile log;
  CookieSource cookies;
  WSManager m = makeManager({"http://host:80a"}, rec, log, cookies.fn());
  EXPECT_TRUE(m.ConnectWebSocket("v"));
  EXPECT_EQ(log.count("[WS MANAGER] An error occurred while parsing the URL http://host:80a. Error: "), 1u);
  // Handlers are recorded on a link, so before a first successful dial the call is refused with an
  // error instead of being kept for later.
  EXPECT_EQ(m.RecordEventCallBack("x", rec.handler("x")).message(), "the WebSocket has never been connected");
}

}  // namespace
}  // namespace vn::wss
