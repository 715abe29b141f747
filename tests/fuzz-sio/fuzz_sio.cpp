// Feeds arbitrary websocket text messages to the packet parser. Besides not crashing, an
// event it reads must read back the same after being encoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vnwss/sio_packet.h"

using namespace vn::wss;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sio::Packet p = sio::parse(text);
  if (p.kind == sio::Kind::Invalid && p.invalidReason.empty()) std::abort();
  if (p.kind == sio::Kind::Event) {
    std::string again = sio::encodeEvent(p.name, p.arg.dump());
    sio::Packet q = sio::parse(again);
    if (q.kind != sio::Kind::Event || q.name != p.name || q.arg != p.arg || q.ackId || q.nsp != "/") std::abort();
  }
  return 0;
}
