#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::ladapi {

// Both are called from the signal monitor's thread while the main thread relays a process; the
// HTTP client allows concurrent requests.

Error VNLADAPI::TerminalSizePut(const VNLADWinResize* resize) {
  if (!resize) return Error("the VNLADWinResize pointer needs to be different than nil");
  return request("PUT", "/terminal/size", vnhttp::JsonBody(vnapiv1::toJson(*resize)), {});
}

Error VNLADAPI::TerminalSendSignalPost(const VNLADSignalSend* sig) {
  if (!sig) return Error("the VNLADSignalSend pointer needs to be different than nil");
  return request("POST", "/terminal/signal", vnhttp::JsonBody(vnapiv1::toJson(*sig)), {});
}

}  // namespace vn::ladapi
