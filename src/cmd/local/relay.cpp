/*
 * Starts processes in the local-builder agent and follows them by ticket until they end. A start
 * request first waits for the websocket, then obtains the ticket that is handed to the interactive
 * relay or to the collecting wait. Both take events from one process-wide queue through takeNext
 * and discard those of other tickets, so two followers running at once would lose each other's
 * output. In the interactive case a keyboard thread and signal callbacks send input the other way,
 * and leaving the relay shuts both down.
 */
#include "cmd/local/relay.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <variant>

#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "signals/signals.h"
#include "vnapiv1/types.h"

namespace vn::cmd {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxKeysPerEvent = 128;
// Bounds how long the reader takes to notice a stop request while no key comes. It must stay under
// one second, because it is passed in the microseconds field of a timeval alone.
constexpr auto kSelectWait = 50ms;
constexpr auto kEndOfInputPause = 100ms;
constexpr auto kIdleWait = 10ms;
constexpr auto kReconnectionWait = 10s;
constexpr int kOneShotRows = 50;
constexpr int kOneShotCols = 50;
// The end-of-transmission character (Ctrl-D) and a newline. It is sent when standard input reaches
// its end and also in answer to SIGINT.
const char kEndOfInput[] = "\x04\n";

// Returns a shared owner, so a caller's connection object stays alive even if the global one is
// replaced meanwhile.
std::shared_ptr<vnconnect::VNCLIExtConnection> agentConnection() { return state().localBuilderConnection.load(); }

Error sendKeys(const std::shared_ptr<vnconnect::VNCLIExtConnection>& conn, const std::string& ticket,
               std::string chars) {
  if (!conn || !conn->WSocket) return Error(kAgentDisconnected);
  ladapi::VNLocalBStdinEvent ev{ticket, std::move(chars)};
  return conn->WSocket->WebSocket.SendEvent(ladapi::kLadEvtStdin, vnapiv1::toJson(ev));
}

// Output of the process goes out as it came: no buffering, no translation.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // write may accept only part of the text: if 1 byte of "abc" goes out, the loop continues with
    // "bc".
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone: nothing left to show the output on
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string endOfProcess(const std::string& ticket, std::int64_t status) {
  return fmt::format("End of process {} with status {}", ticket, status);
}

// One thing the waits take: an event of the queue, the drop of the websocket, the end of the
// keyboard reader. Events come first, so that what the agent sent before a drop is still shown.
using Taken = std::variant<ladapi::VNLocalBuilderEvent, bool, VNLocalExitResult>;

// Polls the sources without blocking, then sleeps up to 10 ms on the event queue alone. An event
// therefore wakes it at once, while a drop or the end of the reader is seen at the next turn. A
// null queue or reader is simply not watched. The bool only marks a drop; its value carries
// nothing.
Taken takeNext(const std::shared_ptr<Chan<bool>>& dropped, KeyboardReader* reader) {
  auto& events = state().localBuilderEventChannel;
  for (;;) {
    if (auto ev = events.tryReceive()) return std::move(*ev);
    if (dropped && dropped->tryReceive()) return true;
    if (reader) {
      if (auto r = reader->exitQueue().tryReceive()) return std::move(*r);
    }
    if (auto ev = events.receiveFor(kIdleWait)) return std::move(*ev);
  }
}

Error disconnected() {
  state().cliLogger.error(kAgentDisconnected);
  return Error(kAgentDisconnected);
}

// The relay's signal callbacks: alive while their relay runs, then doing nothing at all. The
// lock makes the end of the relay wait for a callback that is already sending.
struct RelayCallbacks {
  std::mutex mu;
  bool live = true;
  std::string ticket;
  std::shared_ptr<vnconnect::VNCLIExtConnection> conn;

  // The lock is held during the send, which is what end() waits for. A resize sends the new size,
  // SIGINT becomes end-of-input keys rather than a signal, and the remaining case, SIGTERM, is
  // forwarded by name.
  void onSignal(int sig) {
    std::lock_guard lk(mu);
    if (!live) return;
    state().cliLogger.debugf("Send signal {}", signals::signalName(sig));
    if (sig == SIGWINCH) {
      terminalResizeWin(ticket);
    } else if (sig == SIGINT) {
      (void)sendKeys(conn, ticket, kEndOfInput);
    } else {
      terminalSendSignal(ticket, sig);
    }
  }
  void end() {
    std::lock_guard lk(mu);
    live = false;
  }
};

}  // namespace

std::string shellQuoteIfNeeded(std::string_view value) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
  };
  // An empty value has to be quoted, otherwise the shell would see no argument at all.
  bool quote = value.empty();
  for (char c : value) {
    if (!plain(c)) {
      quote = true;
      break;
    }
  }
  if (!quote) return std::string(value);
  // Inside single quotes only the single quote itself is special: it closes the string, adds an
  // escaped quote and opens it again, so it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

size_t incompleteUtf8Tail(std::string_view s) {
  // Looks back over at most three continuation bytes for the lead byte of the last character.
  size_t n = s.size();
  // For "a" E2 82, back=1 is a continuation byte and back=2 finds E2, which needs 3 bytes; 2 < 3,
  // so 2 bytes are held back. Once AC has arrived, E2 is at back=3 and the answer is 0.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
    // ASCII and bytes that cannot start a valid sequence count as needing 1 byte, so they are not
    // held back.
    size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    return back < need ? back : 0;
  }
  // Reached for an empty text or a run of continuation bytes without a lead: malformed input is
  // passed on rather than kept waiting.
  return 0;
}

// ---- Keyboard reader --------------------------------------------------------------------------

KeyboardReader::KeyboardReader(std::string ticket) : ticket_(std::move(ticket)) {
  // The thread starts in the constructor's body, when the mutex, the flag and the exit queue that
  // run() uses already exist.
  thread_ = std::thread([this] { run(); });
}

KeyboardReader::~KeyboardReader() { stop(); }

// The lock is released before the join, since the reader needs it to see the flag; holding it
// would deadlock. A second call, such as the destructor's after the relay's, finds nothing to
// join.
void KeyboardReader::stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void KeyboardReader::run() {
  auto& logger = state().cliLogger;
  // Taken once: the reader keeps sending on this connection for its whole life.
  auto conn = agentConnection();
  // The start of a character whose other bytes are still to come: sent with them.
  std::string pending;

  // Runs with mu_ held, and its callers return right after it. The terminal is restored before the
  // result is posted, so the relay reports the error on a normal terminal.
  auto stopByItself = [&](Error e, int code) {
    printer::restoreTerminal();
    exits_.trySend({std::move(e), code});
    // Standard input is closed for the rest of the run; /dev/null takes its place so that no file
    // opened later can become descriptor 0 and be read by a question.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    } else {
      ::close(STDIN_FILENO);
    }
  };
  auto flushPending = [&]() -> Error {
    if (pending.empty()) return {};
    // The exchange empties pending even when the send fails, so the same bytes are not sent twice.
    return sendKeys(conn, ticket_, std::exchange(pending, {}));
  };

  for (;;) {
    {
      // Held only for the test, not during select, so that stop() can set the flag while the
      // reader waits for a key.
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    // The set and the timeout are rebuilt on each turn because select may modify both.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(kSelectWait).count())};
    int r = ::select(STDIN_FILENO + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lk(mu_);
      if (stop_) return;
      stopByItself(Error(sysErrorText(errno)), 3);
      return;
    }

    // The flag is tested again because a stop may have come during select. From here the lock
    // covers the read and the send, so once stop() has set the flag no key is taken from whoever
    // reads the terminal next.
    std::unique_lock lk(mu_);
    if (stop_) return;
    if (r == 0 || !FD_ISSET(STDIN_FILENO, &set)) {
      // Nothing came to complete the character: it goes as it is.
      if (Error e = flushPending()) {
        stopByItself(e, 6);
        return;
      }
      continue;
    }
    char buf[kMaxKeysPerEvent];
    // At most 3 bytes are pending, so at least 125 are read, and the two together stay within 128.
    ssize_t n = ::read(STDIN_FILENO, buf, kMaxKeysPerEvent - pending.size());
    if (n > 0) {
      pending.append(buf, static_cast<size_t>(n));
      // If the read ends with C3, the first byte of a two-byte character, keep is 1: the bytes
      // before it are sent and C3 stays in pending for the next read or the idle flush.
      size_t keep = incompleteUtf8Tail(pending);
      std::string chars = pending.substr(0, pending.size() - keep);
      pending.erase(0, chars.size());
      if (!chars.empty()) {
        if (Error e = sendKeys(conn, ticket_, std::move(chars))) {
          stopByItself(e, 6);
          return;
        }
      }
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input does not end the reader. It sends the held bytes, then the marker, pauses and
    // reads again, so the marker is repeated while the end persists, until a stop or a failed
    // send.
    if (n == 0) {
      logger.debugf("Read error {}; err {}", 0, "EOF");
      Error e = flushPending();
      if (!e) e = sendKeys(conn, ticket_, kEndOfInput);
      if (e) {
        stopByItself(e, 4);
        return;
      }
      // Released for the pause, so that stop() does not have to wait for the mutex.
      lk.unlock();
      // The pause is cut short by a stop request.
      for (auto waited = 0ms; waited < kEndOfInputPause; waited += kIdleWait) {
        {
          std::lock_guard l2(mu_);
          if (stop_) return;
        }
        std::this_thread::sleep_for(kIdleWait);
      }
      continue;
    }
    Error e("read /dev/stdin: " + sysErrorText(errno));
    logger.debugf("Read error {}; err {}", n, e.message());
    stopByItself(e, 5);
    return;
  }
}

std::unique_ptr<KeyboardReader> liveListenStdin(const std::string& ticket) {
  return std::make_unique<KeyboardReader>(ticket);
}

// ---- Terminal requests ------------------------------------------------------------------------

void terminalResizeWin(const std::string& ticket) {
  ladapi::VNLADWinResize r;
  r.ID = ticket;
  if (auto size = printer::getTerminalSize(STDOUT_FILENO)) {
    r.WinSizeRows = size->height;
    r.WinSizeCol = size->width;
  } else {
    state().cliLogger.errorf("an error occured while getting the terminal size: {}", size.error().message());
  }
  // Without an open agent connection the request is skipped.
  if (auto api = state().localBuilderAPI.load()) (void)api->TerminalSizePut(&r);
}

void terminalSendSignal(const std::string& ticket, int sig) {
  ladapi::VNLADSignalSend s{ticket, signals::signalName(sig)};
  if (auto api = state().localBuilderAPI.load()) (void)api->TerminalSendSignalPost(&s);
}

// ---- Starting a process -----------------------------------------------------------------------

Error waitForAgentChannel() {
  // Polls every 50 ms against a steady clock, so a change of the system time neither shortens nor
  // extends the 10 seconds.
  auto conn = agentConnection();
  if (!conn || !conn->WSocket) return Error(kAgentDisconnected);
  auto& ws = conn->WSocket->WebSocket;
  if (ws.status() != wss::ConnectionStatus::CONNECTED) {
    state().cliLogger.info("Waiting for the websocket to the local-builder to be reconnected...");
    auto until = std::chrono::steady_clock::now() + kReconnectionWait;
    while (ws.status() != wss::ConnectionStatus::CONNECTED) {
      if (std::chrono::steady_clock::now() >= until) return disconnected();
      std::this_thread::sleep_for(50ms);
    }
  }
  // The link is up: a drop it reported before is over. (The drop is queued before the
  // reconnection is even scheduled, so it cannot come in after this.)
  while (conn->WSocket->DisconnectionChan->tryReceive()) {
  }
  return {};
}

Result<std::string> startExecInAgent(const ladapi::VNLADExecCmdStruct& cmd) {
  // The wait comes before the request because it also empties the drop queue; done afterwards, it
  // could discard a drop that happened while the process was running.
  if (Error e = waitForAgentChannel()) return fail(e);
  auto api = state().localBuilderAPI.load();
  if (!api) return fail("internal error: the local-builder connection is not open");
  ladapi::VNLADRunnerTicket t;
  if (Error e = api->ExecPost(&cmd, &t)) return fail(e);
  return t.ID;
}

Result<std::string> startZorvikInAgent(std::string_view path, const ladapi::VNLADZorvikCmdStruct& cmd) {
  if (Error e = waitForAgentChannel()) return fail(e);
  auto api = state().localBuilderAPI.load();
  if (!api) return fail("internal error: the local-builder connection is not open");
  ladapi::VNLADRunnerTicket t;
  if (Error e = api->zorvikMainPost(path, &cmd, &t)) return fail(e);
  return t.ID;
}

// ---- Relay ------------------------------------------------------------------------------------

Error listenStdoutErrAndIn(const std::string& ticket) {
  State& st = state();
  auto& logger = st.cliLogger;
  // Both are required: the keys are read from one, while the output and the window size depend on
  // the other.
  if (!printer::isTerminal(STDIN_FILENO) || !printer::isTerminal(STDOUT_FILENO)) return Error(kNotTerminals);
  auto conn = agentConnection();
  if (!conn || !conn->WSocket) return disconnected();

  // What the command printed before goes out before the process's output.
  if (auto p = std::atomic_load(&st.cliPrinter)) p->ForceFlush();
  std::cout.flush();

  // Raw mode is set before the reader starts, so no key is read in line mode. If it fails, neither
  // the reader nor the callbacks exist yet and there is nothing to undo.
  if (Error e = printer::enterRawMode(STDIN_FILENO)) return e;
  std::unique_ptr<KeyboardReader> reader = liveListenStdin(ticket);
  auto callbacks = std::make_shared<RelayCallbacks>();
  callbacks->ticket = ticket;
  callbacks->conn = conn;
  // Declared after the reader and the callbacks, so it is destroyed before them and its plain
  // pointers are still valid. The terminal is restored first, without waiting for the reader's
  // thread to finish.
  struct End {
    KeyboardReader* reader;
    RelayCallbacks* callbacks;
    ~End() {
      printer::restoreTerminal();
      reader->stop();
      callbacks->end();
    }
  } end{reader.get(), callbacks.get()};

  for (int sig : {SIGTERM, SIGINT, SIGWINCH}) {
    // The callback owns a share of its state, so a signal arriving after this function has
    // returned still finds a valid object, whose live flag makes it do nothing.
    if (Error e = signals::OnSignal(sig, [callbacks](int s) { callbacks->onSignal(s); })) return e;
  }

  for (;;) {
    Taken t = takeNext(conn->WSocket->DisconnectionChan, reader.get());
    if (std::holds_alternative<bool>(t)) return disconnected();
    if (auto* r = std::get_if<VNLocalExitResult>(&t)) {
      if (!r->Err) return {};
      logger.errorf("the following error happened while running exec command: {}", r->Err.message());
      return r->Err;
    }
    const auto& ev = std::get<ladapi::VNLocalBuilderEvent>(t);
    // The queue may still hold events of another process; they are consumed here and not put back.
    if (ev.ID != ticket) continue;
    if (ev.Type == ladapi::kLadEvtStdout) {
      writeAll(STDOUT_FILENO, ev.Line);
    } else if (ev.Type == ladapi::kLadEvtStderr) {
      writeAll(STDERR_FILENO, ev.Line);
    } else if (ev.Type == ladapi::kLadEvtProcessEnded) {
      // For ticket "t1" and status 3 the returned error reads "End of process t1 with status 3";
      // status 0 returns no error.
      std::string text = endOfProcess(ticket, ev.Status);
      logger.debug(text);
      if (ev.Status == 0) return {};
      return Error(text);
    }
  }
}

// ---- One-shot runs ----------------------------------------------------------------------------

std::pair<std::string, Error> getOutputAndStatusFromTicket(const std::string& ticket) {
  auto& logger = state().cliLogger;
  auto conn = agentConnection();
  std::string out;
  Error err;
  if (!conn || !conn->WSocket) {
    err = disconnected();
  } else {
    for (;;) {
      // With a null reader the result is either a drop or an event, so the std::get below cannot
      // meet the third alternative.
      Taken t = takeNext(conn->WSocket->DisconnectionChan, nullptr);
      if (std::holds_alternative<bool>(t)) {
        // The error is stored instead of returned at once, so the text gathered so far is still
        // logged and handed back.
        err = disconnected();
        break;
      }
      const auto& ev = std::get<ladapi::VNLocalBuilderEvent>(t);
      if (ev.ID != ticket) continue;
      if (ev.Type == ladapi::kLadEvtStdout || ev.Type == ladapi::kLadEvtStderr) {
        out += ev.Line;
      } else if (ev.Type == ladapi::kLadEvtProcessEnded) {
        std::string text = endOfProcess(ticket, ev.Status);
        logger.debug(text);
        if (ev.Status != 0) err = Error(text);
        break;
      }
    }
  }
  logger.debugf("Command return: '{}'\n", out);
  return {std::move(out), std::move(err)};
}

std::pair<std::string, Error> execInLocalBuilderStatic(const std::string& cmdLine, const std::string& dir) {
  state().cliLogger.debugf("Command run in local-builder: '{}' in directory '{}'\n", cmdLine, dir);
  ladapi::VNLADExecCmdStruct cmd;
  // The caller's terminal plays no part in a one-shot run, so a fixed size is sent instead of the
  // real one.
  cmd.WinSizeRows = kOneShotRows;
  cmd.WinSizeCol = kOneShotCols;
  cmd.WorkingDir = dir;
  cmd.CmdLine = cmdLine;
  auto ticket = startExecInAgent(cmd);
  if (!ticket) return {"", ticket.error()};
  return getOutputAndStatusFromTicket(*ticket);
}

}  // namespace vn::cmd
