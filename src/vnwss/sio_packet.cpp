/*
 * Turns one message from the server into a Packet and builds the text of an outgoing event.
 * parse() looks at the first character, the Engine.IO type, and hands the rest to parseOpen() or
 * parseSocketIO(); the latter peels off attachment count, namespace and ack id from left to right
 * before it reads the remainder as JSON. Malformed input comes back as a Kind::Invalid packet with
 * a reason, so callers must check the kind before they use other fields. No state is kept between
 * calls.
 */
#include "vnwss/sio_packet.h"

#include <utility>

namespace vn::wss::sio {

namespace {

using ojson = nlohmann::ordered_json;

Packet invalid(std::string why) {
  Packet p;
  p.kind = Kind::Invalid;
  p.invalidReason = std::move(why);
  return p;
}

// The data of a packet, read as every outside JSON text is (vn::parseJson: depth limited,
// invalid UTF-8 replaced); nullopt when it is not one valid JSON value.
std::optional<ojson> readJson(std::string_view text) {
  auto v = vn::parseJson(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A JSON number that is a whole count of milliseconds, else 0.
std::int64_t millis(const ojson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // A value above INT64_MAX would turn negative in the cast, so it counts as absent.
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    // A fraction is cut off: 25000.9 gives 25000. The range is tested before the cast, because
    // converting a double that does not fit is undefined.
    return (d >= 0 && d < 9.0e18) ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}

Packet parseOpen(std::string_view data) {
  auto v = readJson(data);
  if (!v || !v->is_object()) return invalid("open packet without a JSON object");
  auto sid = v->find("sid");
  if (sid == v->end() || !sid->is_string()) return invalid("open packet without a session id");
  Packet p;
  p.kind = Kind::Open;
  p.sid = sid->get<std::string>();
  p.pingIntervalMs = millis(*v, "pingInterval");
  p.pingTimeoutMs = millis(*v, "pingTimeout");
  return p;
}

// Picks the most readable text: a plain string as it is, the "message" of an object, else the
// whole value as compact JSON. {"message":"denied"} gives denied, and [1,2] gives [1,2].
std::string errorTextOf(const ojson& data) {
  if (data.is_string()) return data.get<std::string>();
  if (data.is_object()) {
    auto m = data.find("message");
    if (m != data.end() && m->is_string()) return m->get<std::string>();
  }
  return data.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Takes the text after the leading '4'. For 2/admin,12["a",1] the type is '2', the namespace
// /admin, the ack id 12 and the data ["a",1].
Packet parseSocketIO(std::string_view s) {
  if (s.empty()) return invalid("empty message packet");
  char t = s[0];
  if (t < '0' || t > '6') return invalid("unknown socket.io packet type");
  std::size_t i = 1;
  Packet p;
  bool binary = (t == '5' || t == '6');
  if (binary) {
    // attachment count "<n>-"
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i || j >= s.size() || s[j] != '-' || j - i > 9) return invalid("binary packet without attachment count");
    i = j + 1;
  }
  if (i < s.size() && s[i] == '/') {
    std::size_t comma = s.find(',', i);
    // Without a comma the rest is all namespace and there is no data, as in 1/admin.
    if (comma == std::string_view::npos) {
      p.nsp = std::string(s.substr(i));
      i = s.size();
    } else {
      p.nsp = std::string(s.substr(i, comma - i));
      i = comma + 1;
    }
    // A namespace may carry a query ("/admin?token=x"); the name is what precedes it.
    if (auto q = p.nsp.find('?'); q != std::string::npos) p.nsp.resize(q);
  }
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    std::uint64_t id = 0;
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      // Nineteen digits always fit in 64 unsigned bits, twenty may not, so the id is refused
      // before it can overflow.
      if (j - i >= 19) return invalid("ack id too long");
      id = id * 10 + static_cast<std::uint64_t>(s[j] - '0');
      ++j;
    }
    p.ackId = id;
    i = j;
  }
  std::string_view data = s.substr(i);
  std::optional<ojson> json;
  if (!data.empty()) {
    // Read before the type is looked at, so bad JSON makes a packet invalid even where its data is
    // not used, as for a disconnect.
    json = readJson(data);
    if (!json) return invalid("socket.io packet data is not valid JSON");
  }

  switch (t) {
    case '0':
      p.kind = Kind::Connect;
      if (json) p.arg = std::move(*json);
      return p;
    case '1':
      p.kind = Kind::Disconnect;
      return p;
    case '2': {
      if (!json || !json->is_array() || json->empty() || !(*json)[0].is_string())
        return invalid("event without a name");
      p.kind = Kind::Event;
      p.name = (*json)[0].get<std::string>();
      // Only the first argument is kept; further ones are dropped.
      if (json->size() > 1) p.arg = std::move((*json)[1]);
      return p;
    }
    case '3':
      p.kind = Kind::Ack;
      if (json) p.arg = std::move(*json);
      return p;
    case '4':
      p.kind = Kind::Error;
      if (json) {
        p.errorText = errorTextOf(*json);
        p.arg = std::move(*json);
      }
      return p;
    default:
      p.kind = Kind::Binary;
      return p;
  }
}

}  // namespace

Packet parse(std::string_view text) {
  if (text.empty()) return invalid("empty packet");
  std::string_view data = text.substr(1);
  Packet p;
  switch (text[0]) {
    case '0':
      return parseOpen(data);
    case '1':
      p.kind = Kind::Close;
      return p;
    case '2':
      p.kind = Kind::Ping;
      return p;
    case '3':
      p.kind = Kind::Pong;
      return p;
    case '4':
      return parseSocketIO(data);
    case '5':
    case '6':
      p.kind = Kind::Noop;
      return p;
    default:
      return invalid("unknown Engine.IO packet type");
  }
}

std::string encodeEvent(std::string_view name, std::string_view payloadJson) {
  std::string out = "42[";
  // dump() adds the quotes and escapes to the name, and replaces invalid UTF-8 instead of
  // throwing. The payload is inserted as it stands, so it must already be one JSON value: a and
  // {"b":1} give 42["a",{"b":1}].
  out += nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ',';
  out += payloadJson;
  out += ']';
  return out;
}

}  // namespace vn::wss::sio
