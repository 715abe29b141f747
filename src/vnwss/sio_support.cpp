// The parts of the socket.io client that need no networking library: handshake header sets,
// websocket addresses and the channel handle.
#include <algorithm>
#include <cctype>

#include "vnwss/sio_client.h"

namespace vn::wss {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void HeaderSet::add(std::string name, std::string value) { h_.emplace_back(std::move(name), std::move(value)); }

void HeaderSet::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HeaderSet::remove(std::string_view name) {
  std::erase_if(h_, [&](const auto& kv) { return sameName(kv.first, name); });
}

std::vector<std::string> HeaderSet::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : h_)
    if (sameName(k, name)) out.push_back(v);
  return out;
}

Result<WsAddress> parseWsAddress(std::string_view address) {
  WsAddress a;
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return failf("invalid websocket address {}", address);
  std::string scheme(address.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "wss")
    a.tls = true;
  else if (scheme != "ws")
    return failf("unsupported websocket scheme \"{}\"", scheme);
  std::string_view rest = address.substr(sep + 3);
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  if (slash == std::string_view::npos)
    a.target = "/";
  else  // a query right after the authority still needs the root path before it
    a.target = (rest[slash] == '?' ? "/" : "") + std::string(rest.substr(slash));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return failf("invalid host in websocket address {}", address);
    a.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return failf("invalid host in websocket address {}", address);
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return failf("no host in websocket address {}", address);
  if (!port.empty() && !allDigits(port)) return failf("invalid port \"{}\" in websocket address", port);
  a.port = port.empty() ? (a.tls ? "443" : "80") : std::string(port);
  return a;
}

std::string Channel::id() const { return c_ ? c_->sessionId() : std::string(); }

Error Channel::emit(std::string_view name, const ojson& payload) const {
  if (!c_) return Error("no socket.io connection");
  return c_->emit(name, payload);
}

void Channel::close() const {
  if (c_) c_->close();
}

}  // namespace vn::wss
