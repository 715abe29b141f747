/*
 * Carries events from the socket callbacks to the command that waits for them. The handlers decode
 * a message and queue it in State, and waitForEvents takes factory messages off that queue, so the
 * two sides share only the queue and the stored connection. A command subscribes first, then sends
 * its request, then waits; an event that arrives between the last two steps stays queued until the
 * wait reads it.
 */
#include "cmd/events.h"

#include <algorithm>
#include <chrono>

#include "cmd/state.h"
#include "printer/printer.h"
#include "vnutils/id_uuid_slug.h"

namespace vn::cmd {

namespace {

// Loads the shared printer atomically and holds it for both calls; without a printer the mark is
// dropped. The flush shows the mark at once instead of leaving it buffered.
void printMark(const char* color, const char* mark) {
  if (auto p = std::atomic_load(&state().cliPrinter)) {
    p->CustomColorPrint(color, mark);
    p->ForceFlush();
  }
}

std::string withDetail(const std::string& text, const std::string& detail) {
  if (detail.empty()) return text;
  return text + "\nDetailed error: " + detail;
}

// The factory websocket, when the run has one.
wss::WSManager* factoryWebSocket(const std::shared_ptr<vnconnect::VNCLIExtConnection>& conn) {
  // The pointer returned points inside the connection, so the caller must keep its shared pointer
  // for as long as it uses the socket.
  if (!conn || !conn->WSocket) return nullptr;
  return &conn->WSocket->WebSocket;
}

// Dropped and never coming back: the reconnection was switched off (or has used all its tries).
bool lostForGood(wss::WSManager& ws) {
  if (ws.status() != wss::ConnectionStatus::DISCONNECTED) return false;
  int tries = ws.reconnectTriesNb();
  // With 5 tries allowed, attempt 4 still leaves hope and attempt 5 does not. A negative count
  // never counts as lost, and 0 is what CLIReceiveEvent sets when the session expires.
  return tries == 0 || (tries > 0 && ws.reconnectAttempt() >= tries);
}

constexpr auto kLostCheckInterval = std::chrono::milliseconds(200);

}  // namespace

void CLIReceiveEvent(const wss::Channel&, const vnapiv1::EventMsg& msg) {
  State& st = state();
  if (msg.Type == vnapiv1::EvtSessionExpired) {
    // The connection may not be stored yet (events can come while the pre-run still builds it),
    // and the shut-down may take it away meanwhile: hold it while it is used.
    auto conn = st.factoryConnection.load();
    // Done before the send below, which can block on a full queue: the reconnection is then
    // already off while the message waits for room.
    if (auto* ws = factoryWebSocket(conn)) ws->setReconnectTriesNb(0);
    st.cliLogger.warnf("Websocket reconnection routine disabled because '{}' event received",
                       vnapiv1::EvtSessionExpired);
  }
  st.eventChannel.send(msg);
}

wss::EventHandler factoryEventHandler() {
  return [](const wss::Channel& ch, const ojson& arg) {
    vnapiv1::EventMsg msg;
    if (Error e = vnapiv1::fromJson(arg, msg)) {
      state().cliLogger.errorf("an event of the factory could not be read: {}", e.message());
      return;
    }
    CLIReceiveEvent(ch, msg);
  };
}

void CLIReceiveLocalBEvent(const wss::Channel&, const ladapi::VNLocalBuilderEvent& ev) {
  state().localBuilderEventChannel.send(ev);
}

wss::EventHandler localBuilderEventHandler() {
  return [](const wss::Channel& ch, const ojson& arg) {
    ladapi::VNLocalBuilderEvent ev;
    if (Error e = vnapiv1::fromJson(arg, ev)) {
      state().cliLogger.errorf("an event of the local-builder could not be read: {}", e.message());
      return;
    }
    CLIReceiveLocalBEvent(ch, ev);
  };
}

Error CLIRegisterToMultipleEvents(const std::vector<std::string>& names) {
  State& st = state();
  // Tested before the connection, so a nonblocking command needs no open event channel.
  if (st.settings.getBool("nonblocking")) return {};
  auto conn = st.factoryConnection.load();
  if (!conn || !conn->WSocket) return Error("the event channel of the factory is not open for this command");
  for (const auto& name : names) {
    if (Error e = conn->WSocket->RegisterToEvent(name)) return e;
    if (Error e = conn->WSocket->WebSocket.RecordEventCallBack(name, factoryEventHandler())) return e;
  }
  return {};
}

Error handleErrorEvent(const std::string& identifier, bool printFailure, const UUID& awaited,
                       const vnapiv1::EventMsg& msg, bool unnamedIsAwaited) {
  // An error event that cannot be decoded ends the wait, since nobody can tell which object it
  // concerns.
  auto [ev, err] = msg.DecodeError();
  if (err) {
    if (printFailure) printMark("RED", "[KO]\n");
    return err;
  }
  // An absent UUID on our side is no UUID to compare: it must not match an event without one.
  bool about = !awaited.isNil() && ev.ObjectID == awaited;
  if (unnamedIsAwaited && ev.ObjectID.isNil() && ev.ObjectType != vnapiv1::EvtObjectTypeSession) about = true;
  if (!about) {
    // Tried only when the UUID did not settle the matter. Requiring a non-empty formed slug keeps
    // an empty identifier from matching it.
    vnutils::SlugResult s = vnutils::CheckAndSetSlug("", ev.ObjectSlug, false);
    if (!s.err && !s.slug.empty()) about = ev.ObjectSlug == identifier || s.slug == identifier;
  }
  const vnapiv1::VNError& vn = ev.VnError;
  if (about) {
    if (printFailure) printMark("RED", "[KO]\n");
    return Error(withDetail(fmt::format("Status: {} - Message: {}", vn.Status, vn.Error), vn.DetailedError));
  }
  // A session error ends the wait whichever object is awaited.
  if (ev.ObjectType == vnapiv1::EvtObjectTypeSession) {
    if (printFailure) printMark("RED", "[KO]\n");
    return Error(withDetail(vn.Error, vn.DetailedError));
  }
  return {};
}

Error waitForEvents(const EventWait& wait) {
  State& st = state();
  auto conn = st.factoryConnection.load();
  wss::WSManager* ws = factoryWebSocket(conn);
  // A link whose connect packet is still to be read is open: its events are only queued later.
  if (!ws || (ws->status() == wss::ConnectionStatus::IDLE && !ws->opened())) {
    printMark("RED", "[KO]\n");
    return Error("the event channel of the factory is not open: the awaited event cannot be received");
  }
  // Three outcomes: nullopt goes on waiting, an empty Error ends the wait with success, a filled
  // one ends it with failure. Awaited names are tested first, so an awaited error type goes to
  // accept and not to handleErrorEvent.
  auto handle = [&](const vnapiv1::EventMsg& m) -> std::optional<Error> {
    if (std::find(wait.names.begin(), wait.names.end(), m.Type) != wait.names.end()) {
      auto done = wait.accept ? wait.accept(m) : Result<bool>(true);
      if (!done) return done.error();
      if (*done) return Error();
      return std::nullopt;
    }
    if (m.Type == vnapiv1::EvtError || m.Type == vnapiv1::EvtSessionExpired) {
      if (Error e = handleErrorEvent(wait.identifier, wait.printFailure, wait.awaited, m, wait.unnamedIsAwaited))
        return e;
    }
    return std::nullopt;
  };
  for (;;) {
    if (auto m = st.eventChannel.receiveFor(kLostCheckInterval)) {
      if (auto end = handle(*m)) return *end;
      continue;
    }
    // Reached only after 200 ms without a message, so queued events are handled before a lost link
    // is considered.
    if (lostForGood(*ws)) {
      // Whatever the channel delivered before it went down is already queued.
      while (auto m = st.eventChannel.tryReceive()) {
        if (auto end = handle(*m)) return *end;
      }
      printMark("RED", "[KO]\n");
      return Error(
          "the websocket between vn-cli and the velnora factory has been disconnected and will not reconnect: the "
          "awaited event will never be received");
    }
  }
}

Error requestAndWait(const std::function<Error()>& request, const std::function<EventWait()>& makeWait) {
  if (Error e = request()) {
    printMark("RED", "[KO]\n");
    return e;
  }
  if (!state().settings.getBool("nonblocking")) {
    // makeWait is called only now because its callbacks read the reply that the request filled in,
    // such as the new object's UUID.
    if (Error e = waitForEvents(makeWait())) return e;
  }
  printMark("GREEN", "[OK]\n");
  return {};
}

}  // namespace vn::cmd
