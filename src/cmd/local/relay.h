// Following a process that the local-builder agent runs under a ticket, to its end.
//
// Two ways: the interactive relay, in which the user's terminal becomes the process's terminal
// (keys read raw and sent as "stdin" events, output written as it comes, SIGWINCH and SIGTERM
// passed on), and the one-shot run, which collects the output into one text without touching
// the terminal. Both read the process-wide local-builder event queue and watch the disconnection
// queue of the agent's websocket; events of other tickets are taken off and dropped.
//
// Every start request goes through startExecInAgent or startZorvikInAgent, so that no process is
// started while the agent's event channel is down: its output would never be seen.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/chan.h"
#include "core/error.h"
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::cmd {

inline constexpr const char* kAgentDisconnected =
    "the websocket between vn-cli and the local-builder has been disconnected";
inline constexpr const char* kNotTerminals = "stdin/stdout should be terminal";

// What the keyboard reader posts when it stops by itself. Code: 3 waiting for input failed,
// 4 sending the end-of-input marker failed, 5 reading failed, 6 sending typed input failed.
struct VNLocalExitResult {
  Error Err;
  int Code = 0;
};

// The keyboard reader of one relay: reads standard input raw, at most 128 bytes at a time, and
// sends what it reads as "stdin" events of its ticket. Stopped by its relay (stop() returns
// once the thread has ended, within one 50 ms cycle); after that it neither reads nor sends.
class KeyboardReader {
 public:
  explicit KeyboardReader(std::string ticket);
  ~KeyboardReader();
  KeyboardReader(const KeyboardReader&) = delete;
  KeyboardReader& operator=(const KeyboardReader&) = delete;

  // One slot: the reader posts at most once, never waiting.
  Chan<VNLocalExitResult>& exitQueue() { return exits_; }
  void stop();

 private:
  void run();
  std::string ticket_;
  Chan<VNLocalExitResult> exits_{1};
  std::mutex mu_;  // held from the stop test to the end of a read and its send
  bool stop_ = false;
  std::thread thread_;
};

// The interactive relay of the process under ticket; on the main thread, right after the start.
// No error when the process ended with status 0; "End of process %s with status %d" for another
// status; "stdin/stdout should be terminal", the raw-mode error, a signal registration error,
// the disconnection error or the reader's error otherwise. On every way out the terminal is
// restored, the reader stopped and the relay's signal callbacks put out of service.
Error listenStdoutErrAndIn(const std::string& ticket);

// Starts the keyboard reader of a relay (the terminal is already raw).
std::unique_ptr<KeyboardReader> liveListenStdin(const std::string& ticket);

// PUT /terminal/size with the size of the terminal on standard output (0 by 0 when it cannot be
// read, which is logged); the request's error is ignored.
void terminalResizeWin(const std::string& ticket);
// POST /terminal/signal with the signal's descriptive name ("terminated"); error ignored.
void terminalSendSignal(const std::string& ticket, int sig);

// A one-shot run: starts the command line in dir (a 50 by 50 terminal) and waits for its end.
// The output of both streams in arrival order, and the error (none for status 0). A failed
// start gives an empty text and the start error.
std::pair<std::string, Error> execInLocalBuilderStatic(const std::string& cmdLine, const std::string& dir);
// The waiting half: the output and the error of the process under ticket. The text collected
// so far comes back also when the websocket was lost.
std::pair<std::string, Error> getOutputAndStatusFromTicket(const std::string& ticket);

// Before a start request: waits up to 10 seconds for the agent's websocket to be up (failing
// with the disconnection error), then discards a disconnection left from earlier, so that only
// a drop after the start ends the wait that follows.
Error waitForAgentChannel();
// POST /exec or /zorvik/<sub-command> after waitForAgentChannel; the ticket.
Result<std::string> startExecInAgent(const ladapi::VNLADExecCmdStruct& cmd);
Result<std::string> startZorvikInAgent(std::string_view path, const ladapi::VNLADZorvikCmdStruct& cmd);

// A value the program puts into an agent command line: unchanged when it holds only letters,
// digits and /._-+,:=@% (and is not empty), else single-quoted for the shell.
std::string shellQuoteIfNeeded(std::string_view value);

// How many bytes at the end of s are the start of a UTF-8 sequence that the next bytes may
// complete (0 to 3). Keys are sent in pieces that never cut a character in two.
size_t incompleteUtf8Tail(std::string_view s);

}  // namespace vn::cmd
