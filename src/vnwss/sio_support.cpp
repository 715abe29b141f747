// The parts of the socket.io client that need no networking library: handshake header sets,
// websocket addresses and the channel handle.
#include "core/ascii.h"
#include "utils/url.h"
#include "vnwss/sio_client.h"

namespace vn::wss {

void HeaderSet::add(std::string name, std::string value) { h_.emplace_back(std::move(name), std::move(value)); }

// The old entries must go first, because add moves from name while remove still has to read it.
// Any letter case of the name is dropped ("cookie" and "Cookie" alike), so one entry is left, at
// the end of the set.
void HeaderSet::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HeaderSet::remove(std::string_view name) {
  std::erase_if(h_, [&](const auto& kv) { return equalFoldAscii(kv.first, name); });
}

std::vector<std::string> HeaderSet::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : h_)
    if (equalFoldAscii(k, name)) out.push_back(v);
  return out;
}

Result<WsAddress> parseWsAddress(std::string_view address) {
  auto u = utils::parseURL(address);
  if (!u) return fail(u.error());
  WsAddress a;
  if (u->scheme == "wss")
    a.tls = true;
  else if (u->scheme != "ws")
    return failf("unsupported websocket scheme \"{}\"", u->scheme);
  if (u->host.empty()) return failf("no host in websocket address {}", address);
  a.host = u->host;
  a.port = u->port.empty() ? (a.tls ? "443" : "80") : u->port;
  a.target = u->path.empty() ? "/" : u->path;
  if (u->hasQuery) a.target += "?" + u->query;
  return a;
}

std::string Channel::id() const { return c_ ? c_->sessionId() : std::string(); }

// A Channel may be empty: emit then reports an error, while id gives an empty string and close
// does nothing.
Error Channel::emit(std::string_view name, const ojson& payload) const {
  if (!c_) return Error("no socket.io connection");
  return c_->emit(name, payload);
}

void Channel::close() const {
  if (c_) c_->close();
}

}  // namespace vn::wss
