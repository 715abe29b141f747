// Runs one of the Node fakes (tests/fakes/factory.mjs or agent.mjs) as a child process in its
// "--serve" mode and drives it through its /__fake/ control API with plain libcurl calls,
// independent of the client under test.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vn::testing {

inline std::string fakeScript(const std::string& name) {
  return std::string(VN_TEST_DATA_DIR) + "/../../fakes/" + name;
}

class FakeServer {
 public:
  // basePath: the factory serves its API under it ("--base-path"); url() then includes it.
  FakeServer(const std::string& script, std::vector<std::string> args = {}, std::string basePath = "")
      : basePath_(std::move(basePath)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!basePath_.empty()) {
      args.push_back("--base-path");
      args.push_back(basePath_);
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Bound to the pipe: closing it (the destructor, or this process dying) stops the fake.
      std::vector<std::string> argv{"node", fakeScript(script), "--serve", "--exit-with-stdin"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp("node", cargv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error(script + " did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~FakeServer() {
    close(stdin_);
    int st;
    waitpid(pid_, &st, 0);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return root() + basePath_; }

  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const {
    CURL* h = curl_easy_init();
    std::string reply;
    std::string u = root() + path;
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!body.empty() || method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* p) {
          static_cast<std::string*>(p)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("control call failed: ") + curl_easy_strerror(rc));
    return reply;
  }

  // A scripted reply; scripts are matched newest first, so push a sequence in reverse order.
  void script(const nlohmann::json& s) const { control("POST", "/__fake/script", s.dump()); }
  // A hostile mode for the requests it matches (the factory fake's /__fake/hostile).
  void hostile(const nlohmann::json& h) const { control("POST", "/__fake/hostile", h.dump()); }
  void reset() const {
    control("DELETE", "/__fake/log");
    control("DELETE", "/__fake/script");
    control("DELETE", "/__fake/hostile");  // a fake without hostile modes answers 404: fine
  }
  nlohmann::json log() const { return nlohmann::json::parse(control("GET", "/__fake/log")); }
  // The log once it holds at least n entries (entries land when a request body has been read).
  nlohmann::json waitLog(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto l = log();
      if (l.size() >= n || std::chrono::steady_clock::now() > until) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  nlohmann::json newSession() const { return nlohmann::json::parse(control("POST", "/__fake/session")); }
  nlohmann::json state() const { return nlohmann::json::parse(control("GET", "/__fake/state")); }
  nlohmann::json emit(const std::string& name, const nlohmann::json& payload) const {
    return nlohmann::json::parse(
        control("POST", "/__fake/emit", nlohmann::json{{"name", name}, {"payload", payload}}.dump()));
  }
  void drop() const { control("POST", "/__fake/drop"); }

  // Polls the fake until pred holds (or the limit passes); returns whether it held.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }

 private:
  std::string basePath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Requests of the log whose path ends with suffix.
inline nlohmann::json requestsTo(const nlohmann::json& log, const std::string& suffix) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : log) {
    std::string p = e["path"];
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(e);
  }
  return out;
}

}  // namespace vn::testing
