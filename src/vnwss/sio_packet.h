// Engine.IO 3 / socket.io (protocol 4, the one EIO=3 servers speak) text framing.
//
// One websocket text message carries one Engine.IO packet: a type digit and its data.
//   0{"sid":..,"pingInterval":..,"pingTimeout":..}   open
//   1 close, 2 ping, 3 pong, 5 upgrade, 6 noop
//   4<socket.io packet>                              message
// A socket.io packet is a type digit, an optional "<n>-" attachment count (binary packets),
// an optional namespace ending in ',', an optional ack id (digits) and optional JSON data:
//   40  connect "/"      41 disconnect      42["name",arg]  event      43<id>[..] ack
//   44"text" or 44{"message":..}  error      45/46 binary event/ack
//   e.g. 42/chat,17["name",{"a":1}]
//
// The parser never throws and accepts any byte string; anything it cannot read comes back
// as Kind::Invalid with a reason. It depends on nlohmann-json only, so the fuzzer can build
// it on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace vn::wss::sio {

enum class Kind {
  Invalid,
  Open,        // Engine.IO open: sid and ping timings
  Close,       // Engine.IO close
  Ping,        // Engine.IO ping (servers do not send it to EIO3 clients, tolerated)
  Pong,        // Engine.IO pong
  Noop,        // Engine.IO upgrade / noop: nothing to do
  Connect,     // socket.io connect of nsp
  Disconnect,  // socket.io disconnect of nsp
  Event,       // socket.io event: name and first argument
  Ack,         // socket.io ack of an event we sent (we never ask for one)
  Error,       // socket.io error (connect refused): errorText
  Binary,      // socket.io binary event or ack: not delivered, attachments follow as binary frames
};

struct Packet {
  Kind kind = Kind::Invalid;
  std::string nsp = "/";
  std::optional<std::uint64_t> ackId;
  std::string name;                 // Event
  nlohmann::ordered_json arg;       // Event: first argument (null when none); Connect/Error: the data
  std::string errorText;            // Error: readable text of the data
  std::string sid;                  // Open
  std::int64_t pingIntervalMs = 0;  // Open, 0 when not announced
  std::int64_t pingTimeoutMs = 0;   // Open, 0 when not announced
  std::string invalidReason;        // Invalid
};

// Reads one websocket text message.
Packet parse(std::string_view text);

// 42["name",<payloadJson>]: payloadJson is already-encoded JSON text (one value).
std::string encodeEvent(std::string_view name, std::string_view payloadJson);

inline constexpr std::string_view kPing = "2";
inline constexpr std::string_view kNamespaceDisconnect = "41";

}  // namespace vn::wss::sio
