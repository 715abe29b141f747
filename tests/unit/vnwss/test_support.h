// Helpers of the websocket tests: the node test driver as a child process (tests/fakes/
// wsdriver.mjs: a real socket.io 4 channel, a raw Engine.IO server and a TCP relay), a log
// file to read back, and polling with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"

// POSIX leaves it to the program to declare this; the spawn below passes it on so that node
// inherits the environment of the test.
extern char** environ;

namespace vn::wss::test {

using json = nlohmann::json;

inline std::string fakesDir() { return std::string(VN_TEST_DATA_DIR) + "/../../fakes"; }

// Polls every 10 ms, so a state that lasts for less than that can be missed. The predicate runs on
// the calling thread and has to do its own locking.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so that a condition met during the final sleep still counts.
  return pred();
}

// node wsdriver.mjs <options>: one JSON command per line in, one JSON answer per line out.
class NodeDriver {
 public:
  explicit NodeDriver(const json& opts = json::object()) {
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends of one driver out of other child processes. A stray copy
    // of the write end would keep the driver from seeing end of input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy, so the child keeps just descriptors 0 and 1 of the
    // two pipes.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = fakesDir() + "/wsdriver.mjs";
    std::string arg = opts.dump();
    const char* argv[] = {"node", script.c_str(), arg.c_str(), nullptr};
    if (posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    // The driver's first line announces its ports, so once the constructor returns the servers can
    // be dialled.
    json ready = readLine(std::chrono::seconds(20));
    if (!ready.value("ready", false)) throw std::runtime_error("driver not ready: " + ready.dump());
    port = ready["port"];
    rawPort = ready["rawPort"];
    relayPort = ready["relayPort"];
  }

  ~NodeDriver() {
    // A destructor must not throw, and the driver may already be gone, so a failed stop is ignored
    // and the process is reaped below either way.
    try {
      call({{"op", "stop"}}, std::chrono::seconds(5));
    } catch (...) {
    }
    ::close(toChild_);
    ::close(fromChild_);
    int st;
    // Gives the child up to 100 x 20 ms, about 2 s, to exit by itself.
    for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop has already reaped the child, this returns -1 and the kill is skipped. Zero
    // means it still runs; the blocking wait after the kill then leaves no zombie.
    if (waitpid(pid_, &st, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
  }

  NodeDriver(const NodeDriver&) = delete;
  NodeDriver& operator=(const NodeDriver&) = delete;

  // Sends one command and returns its answer; throws when the driver reports a failure.
  json call(json cmd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    cmd["seq"] = ++seq_;
    std::string line = cmd.dump() + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    // A pipe may take only part of a long command, so the rest is written until nothing is left.
    while (left > 0) {
      ssize_t n = ::write(toChild_, p, left);
      if (n <= 0) throw std::runtime_error("driver gone");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    json r = readLine(limit);
    if (!r.value("ok", false)) throw std::runtime_error("driver: " + r.dump());
    return r;
  }

  json state() { return call({{"op", "state"}}); }
  json rawState() { return call({{"op", "raw.state"}}); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string rawUrl() const { return "http://127.0.0.1:" + std::to_string(rawPort); }
  std::string relayUrl() const { return "http://127.0.0.1:" + std::to_string(relayPort); }

  int port = 0, rawPort = 0, relayPort = 0;

 private:
  // Returns one line as JSON. Bytes beyond the newline stay in buf_ for the next call, because one
  // read may bring half a line or several. The limit covers the whole line, not each read.
  json readLine(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("driver: no answer in time");
      pollfd pfd{fromChild_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left decides whether
      // to give up.
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("driver closed its output");
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  int seq_ = 0;
  std::string buf_;
};

// A logger at debug level writing to a temporary file that the test reads back.
class LogFile {
 public:
  LogFile() {
    char tmpl[] = "/tmp/vn-ws-log-XXXXXX";
    // mkstemp replaces the X characters in tmpl with a unique name, so the path can be copied only
    // after this call.
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    std::FILE* f = fdopen(fd, "w");
    logger.setLevel(vn::log::Level::Debug);
    logger.setOutput(f);
  }
  ~LogFile() { std::filesystem::remove(path_); }
  // Reads the file afresh each time, so a test can call it while the manager is still logging.
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t count(const std::string& needle) const {
    std::string t = text();
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches would count too; the log phrases searched
    // for here do not overlap themselves.
    for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
  // Managers hold a pointer to this member, so a LogFile has to outlive the manager it is given
  // to.
  vn::log::Logger logger;

 private:
  std::string path_;
};

}  // namespace vn::wss::test
