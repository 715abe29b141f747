// Engine.IO 3 / socket.io framing and the channel address, as tables of cases.
#include <gtest/gtest.h>

#include "vnwss/sio_client.h"
#include "vnwss/sio_packet.h"
#include "vnwss/wsmanager.h"

namespace vn::wss {
namespace {

using sio::Kind;

// One frame and what the parser must make of it. The name column serves two packet fields, so the
// loop picks the field to compare by kind.
struct PacketCase {
  const char* text;
  Kind kind;
  const char* nsp;
  const char* name;     // Event name / Error text
  const char* argJson;  // expected argument ("" = not checked)
  long ackId;           // -1: none
};

// A frame reads as Engine.IO type digit, socket.io type digit, optional namespace up to a comma,
// optional ack id, then JSON. So 42/chat?tok=1,9["q",true] is an event in /chat (the query is cut
// off) with ack id 9, name q and argument true. Of several arguments only the first is kept in
// arg, and an event without one gives JSON null.
TEST(SioPacket, ParsesWhatServersSend) {
  const PacketCase cases[] = {
      {"40", Kind::Connect, "/", "", "", -1},
      {"40/admin,", Kind::Connect, "/admin", "", "", -1},
      {"41", Kind::Disconnect, "/", "", "", -1},
      {"41/admin,", Kind::Disconnect, "/admin", "", "", -1},
      {R"(42["event:project-add",{"a":1}])", Kind::Event, "/", "event:project-add", R"({"a":1})", -1},
      {R"(42["no-arg"])", Kind::Event, "/", "no-arg", "null", -1},
      {R"(42["two",1,2])", Kind::Event, "/", "two", "1", -1},
      {R"(4217["ack-asked",{"b":[1,2]}])", Kind::Event, "/", "ack-asked", R"({"b":[1,2]})", 17},
      {R"(42/chat,["in-chat","x"])", Kind::Event, "/chat", "in-chat", R"("x")", -1},
      {R"(42/chat?tok=1,9["q",true])", Kind::Event, "/chat", "q", "true", 9},
      // read as every outside JSON text is: a byte that is not UTF-8 becomes U+FFFD
      {"42[\"bad utf8 \xff\",\"\xc3\"]", Kind::Event, "/", "bad utf8 \xef\xbf\xbd", "\"\xef\xbf\xbd\"", -1},
      {R"(431[])", Kind::Ack, "/", "", "", 1},
      {R"(44"unauthorized")", Kind::Error, "/", "unauthorized", "", -1},
      {R"(44{"message":"bad token","data":1})", Kind::Error, "/", "bad token", "", -1},
      {R"(44/chat,"Invalid namespace")", Kind::Error, "/chat", "Invalid namespace", "", -1},
      {R"(451-["bin",{"_placeholder":true,"num":0}])", Kind::Binary, "/", "", "", -1},
      {"1", Kind::Close, "/", "", "", -1},
      {"2", Kind::Ping, "/", "", "", -1},
      {"3", Kind::Pong, "/", "", "", -1},
      {"3probe", Kind::Pong, "/", "", "", -1},
      {"6", Kind::Noop, "/", "", "", -1},
      // what no server should send is refused, not guessed at
      {"", Kind::Invalid, "/", "", "", -1},
      {"4", Kind::Invalid, "/", "", "", -1},
      {"9", Kind::Invalid, "/", "", "", -1},
      {"47", Kind::Invalid, "/", "", "", -1},
      {R"(42{"not":"an array"})", Kind::Invalid, "/", "", "", -1},
      {R"(42[1,2])", Kind::Invalid, "/", "", "", -1},
      {R"(42[])", Kind::Invalid, "/", "", "", -1},
      {R"(42["x",)", Kind::Invalid, "/", "", "", -1},
      {R"(4299999999999999999999["x"])", Kind::Invalid, "/", "", "", -1},
      {R"(45["no count"])", Kind::Invalid, "/", "", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sio::Packet p = sio::parse(c.text);
    EXPECT_EQ(p.kind, c.kind) << p.invalidReason;
    // A refused packet must say why; its other fields carry no promise and are not compared.
    if (p.kind == Kind::Invalid) {
      EXPECT_FALSE(p.invalidReason.empty());
      continue;
    }
    EXPECT_EQ(p.nsp, c.nsp);
    if (c.kind == Kind::Event) {
      EXPECT_EQ(p.name, c.name);
    }
    if (c.kind == Kind::Error) {
      EXPECT_EQ(p.errorText, c.name);
    }
    if (*c.argJson) {
      EXPECT_EQ(p.arg.dump(), c.argJson);
    }
    // No row expects id 0, so value_or(0) turns a missing id into an ordinary mismatch instead of
    // an exception.
    if (c.ackId < 0)
      EXPECT_FALSE(p.ackId.has_value());
    else
      EXPECT_EQ(p.ackId.value_or(0), static_cast<std::uint64_t>(c.ackId));
  }
}

// The open packet must be an object with a sid, or it is invalid. The timings are optional and in
// milliseconds.
TEST(SioPacket, OpenPacketGivesSessionAndTimings) {
  sio::Packet p = sio::parse(R"(0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":5000})");
  ASSERT_EQ(p.kind, Kind::Open);
  EXPECT_EQ(p.sid, "abc");
  EXPECT_EQ(p.pingIntervalMs, 25000);
  EXPECT_EQ(p.pingTimeoutMs, 5000);

  // An unusable interval does not spoil the packet: the negative value reads as 0, and the timeout
  // given as a string is no reason to refuse it.
  EXPECT_EQ(sio::parse(R"(0{"sid":"x","pingInterval":-4,"pingTimeout":"5"})").pingIntervalMs, 0);
  EXPECT_EQ(sio::parse(R"(0{"upgrades":[]})").kind, Kind::Invalid);
  EXPECT_EQ(sio::parse("0[]").kind, Kind::Invalid);
}

// Depth is limited but size is not: 100000 nested arrays are refused, while a 3 MiB string in a
// flat object must come through whole.
TEST(SioPacket, DeepNestingIsRefusedAndLargeDataIsNot) {
  std::string deep = "42[\"x\"," + std::string(100000, '[') + std::string(100000, ']') + "]";
  EXPECT_EQ(sio::parse(deep).kind, Kind::Invalid);
  // brackets inside strings do not count
  std::string quoted = "42[\"x\",\"" + std::string(5000, '[') + "\"]";
  // 5000 brackets as string content leave the real depth at one array, so a plain count of bracket
  // characters would wrongly refuse this frame.
  EXPECT_EQ(sio::parse(quoted).kind, Kind::Event);

  std::string big = "42[\"big\",{\"blob\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}]";
  sio::Packet p = sio::parse(big);
  ASSERT_EQ(p.kind, Kind::Event);
  EXPECT_EQ(p.arg["blob"].get<std::string>().size(), 3u * 1024 * 1024);
}

TEST(SioPacket, EncodedEventsReadBack) {
  std::string text = sio::encodeEvent("na\"me", R"({"k":"<&>"})");
  EXPECT_EQ(text, R"(42["na\"me",{"k":"<&>"}])");
  sio::Packet p = sio::parse(text);
  ASSERT_EQ(p.kind, Kind::Event);
  EXPECT_EQ(p.name, "na\"me");
  EXPECT_EQ(p.arg["k"], "<&>");
}

// Only https, in any letter case, maps to wss; another scheme such as ftp becomes ws. User info,
// path, query and fragment are dropped, the host keeps its letter case, and a colon without a port
// disappears. A port that is not a number, a missing scheme or host, and a control character are
// errors.
TEST(WebSocketAddress, TakesSchemeHostAndPortOnly) {
  struct {
    const char* url;
    const char* want;  // "" = parse error
  } cases[] = {
      {"https://host:8443/base", "wss://host:8443/socket.io/?EIO=3&transport=websocket"},
      {"http://host", "ws://host/socket.io/?EIO=3&transport=websocket"},
      {"HTTPS://Host.example/x?y=1#z", "wss://Host.example/socket.io/?EIO=3&transport=websocket"},
      {"http://user:pw@host:80/p", "ws://host:80/socket.io/?EIO=3&transport=websocket"},
      {"ftp://host:21", "ws://host:21/socket.io/?EIO=3&transport=websocket"},
      {"http://[::1]:8080/", "ws://[::1]:8080/socket.io/?EIO=3&transport=websocket"},
      {"http://host:", "ws://host/socket.io/?EIO=3&transport=websocket"},
      {"http://host:80a", ""},
      {"host:8080", ""},
      {"://host", ""},
      {"http://", ""},
      {"http://ho\nst", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = webSocketAddressFor(c.url);
    if (*c.want) {
      ASSERT_TRUE(a.has_value()) << a.error().message();
      EXPECT_EQ(*a, c.want);
    } else {
      EXPECT_FALSE(a.has_value());
    }
  }
}

// Names match without regard to case in add, values, set and remove alike. Two adds leave two
// cookies, and one set then replaces both of them, not just the first.
TEST(HeaderSet, SetReplacesWithoutLetterCaseAndAddKeeps) {
  HeaderSet h;
  h.add("Cookie", "a=1");
  h.add("cookie", "b=2");
  EXPECT_EQ(h.values("COOKIE").size(), 2u);
  h.set("Cookie", "c=3");
  EXPECT_EQ(h.values("cookie"), std::vector<std::string>{"c=3"});
  h.set("Authorization", "Bearer x");
  h.remove("cookie");
  // Removing by another spelling takes out the cookie only, and the remaining header keeps the
  // spelling it was set with.
  ASSERT_EQ(h.all().size(), 1u);
  EXPECT_EQ(h.all()[0].first, "Authorization");
}

}  // namespace
}  // namespace vn::wss
