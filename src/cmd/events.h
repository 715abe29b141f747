// The two event queues' handlers, the subscription of a command to factory events, the one
// routine that decides whether a factory error event ends a wait, and the waiting pattern every
// waiting command follows.
//
// Events arrive on the socket client's dispatcher thread and are put into the process-wide
// queues of State (capacity 10); a full queue holds the dispatcher back until the main thread
// takes a message, while the socket's own thread goes on reading and pinging.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"
#include "vnapiv1/events.h"
#include "vnwss/sio_client.h"
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::cmd {

// Handler of every factory event the program subscribes to. "event:session-expired" first
// switches off the reconnection of the factory websocket (when the connection is already
// stored). Then a copy of the message is queued in eventChannel, waiting while it is full.
void CLIReceiveEvent(const wss::Channel& ch, const vnapiv1::EventMsg& msg);
// CLIReceiveEvent in the form the socket client calls: the event's argument is decoded into an
// EventMsg first (an argument that does not decode is logged and dropped).
wss::EventHandler factoryEventHandler();

// Queues a local-builder event in localBuilderEventChannel, waiting while it is full.
void CLIReceiveLocalBEvent(const wss::Channel& ch, const ladapi::VNLocalBuilderEvent& ev);
wss::EventHandler localBuilderEventHandler();

// With `nonblocking` set, nothing. Otherwise for each name in order: the server-side subscription
// through the factory websocket, then CLIReceiveEvent as the local handler. The first error is
// returned and the names after it are not subscribed. Called from the commands' own pre-runs.
Error CLIRegisterToMultipleEvents(const std::vector<std::string>& names);

// Whether an "event:error" or "event:session-expired" message ends the caller's wait: an error
// when it is about the awaited object (its object UUID is `awaited`, or its object slug, or the
// slug formed from it, equals `identifier`): "Status: %s - Message: %s", or about the session:
// the error's text; both followed by "\nDetailed error: %s" when there is a detail. No error:
// the message is not about this wait. With printFailure a red "[KO]\n" completes the step line
// before an error is returned. With unnamedIsAwaited (objects that have no UUID: audits, test
// runs) an error that names no object (and is not about the session) is about the awaited one.
Error handleErrorEvent(const std::string& identifier, bool printFailure, const UUID& awaited,
                       const vnapiv1::EventMsg& msg, bool unnamedIsAwaited = false);

// What a waiting handler waits for.
struct EventWait {
  std::vector<std::string> names;  // the awaited event names
  // Decides on a message of one of those names: true ends the wait, false goes on, an error
  // (typically a decode error) ends the wait with it.
  std::function<Result<bool>(const vnapiv1::EventMsg&)> accept;
  std::string identifier;         // for handleErrorEvent: the slug or identifier known, or ""
  UUID awaited;                   // for handleErrorEvent: the awaited object's UUID
  bool unnamedIsAwaited = false;  // for handleErrorEvent: the awaited object has no UUID
  bool printFailure = true;       // "[KO]" before the error of an ending error event
};

// Takes messages from eventChannel until the wait is over, with no time-out: the awaited event
// (accept), an error event about the object or the session (handleErrorEvent, "[KO]" printed),
// every other message dropped. A factory websocket that is missing, or that dropped and will not
// reconnect (reconnection switched off), ends the wait with an error instead of waiting for ever.
Error waitForEvents(const EventWait& wait);

// The waiting pattern after the banner and the step line: sends the request ("[KO]" in red and
// its error when it is refused); with `nonblocking` prints "[OK]" in green as soon as it is
// accepted; otherwise waits (waitForEvents on what makeWait gives once the request's reply is
// known) and prints "[OK]" in green when the awaited event came. Creations print their slug
// line and raw-mode objects themselves afterwards.
Error requestAndWait(const std::function<Error()>& request, const std::function<EventWait()>& makeWait);

// A wait for `name` carrying the object of UUID `awaited`, decoded by `decode` (an EventMsg
// decoder such as &EventMsg::DecodeProject); `also`, when given, must hold too (a state, for
// example). The object of the awaited event goes into *received when given.
template <class Rec>
EventWait awaitObject(std::vector<std::string> names, std::pair<Rec, Error> (vnapiv1::EventMsg::*decode)() const,
                      const UUID& awaited, std::string identifier, std::function<bool(const Rec&)> also = {},
                      Rec* received = nullptr) {
  EventWait w;
  w.names = std::move(names);
  w.identifier = std::move(identifier);
  w.awaited = awaited;
  w.accept = [decode, awaited, also = std::move(also), received](const vnapiv1::EventMsg& m) -> Result<bool> {
    auto [rec, err] = (m.*decode)();
    if (err) return fail(err);
    if (!(rec.ID == awaited) || (also && !also(rec))) return false;
    if (received) *received = std::move(rec);
    return true;
  };
  return w;
}

}  // namespace vn::cmd
