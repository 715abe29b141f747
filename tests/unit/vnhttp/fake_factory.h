// Runs tests/fakes/factory.mjs as a child process ("--serve" mode) and drives it through its
// /__fake/ control API with plain libcurl calls, independent of the client under test.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vn::testing {

inline std::string fakeFactoryScript() { return std::string(VN_TEST_DATA_DIR) + "/../../fakes/factory.mjs"; }

class FakeFactory {
 public:
  explicit FakeFactory(std::vector<std::string> args = {}, std::string basePath = "") : basePath_(basePath) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!basePath.empty()) {
      args.push_back("--base-path");
      args.push_back(basePath);
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<std::string> argv{"node", fakeFactoryScript(), "--serve"};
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
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("fake factory did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~FakeFactory() {
    close(stdin_);
    int st;
    waitpid(pid_, &st, 0);
  }
  FakeFactory(const FakeFactory&) = delete;
  FakeFactory& operator=(const FakeFactory&) = delete;

  int port() const { return port_; }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return root() + basePath_; }

  // One control call; returns the reply body.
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

  void script(const nlohmann::json& s) const { control("POST", "/__fake/script", s.dump()); }
  void reset() const {
    control("DELETE", "/__fake/log");
    control("DELETE", "/__fake/script");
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

 private:
  std::string basePath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace vn::testing
