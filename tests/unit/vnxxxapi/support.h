// Shared pieces of the API-client tests: a scratch configuration directory, a logger writing to
// a file the test can read, and clients connected to the fakes through the real connection
// builder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../common/fake_server.h"
#include "core/log.h"
#include "vnconnect/vn_connect.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::testing {

// A configuration directory (with its cookies/ folder) removed at the end; path ends with '/'.
class ConfigDir {
 public:
  ConfigDir() {
    char tmpl[] = "/tmp/vn-api-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    path_ = std::string(p ? p : "/tmp") + "/";
    std::filesystem::create_directories(path_ + "cookies");
  }
  ~ConfigDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeText(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A program logger writing into a file of its own.
class LogCapture {
 public:
  explicit LogCapture(vn::log::Level level = vn::log::Level::Debug) {
    char tmpl[] = "/tmp/vn-api-log-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    logger.setLevel(level);
    logger.setOutput(::fdopen(fd, "w"));
  }
  ~LogCapture() { std::filesystem::remove(path_); }
  std::string text() const { return readText(path_); }
  bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
  vn::log::Logger logger;

 private:
  std::string path_;
};

// The factory client of a run, connected to the fake through VNConnInit (no websocket).
struct FactoryClient {
  ConfigDir dir;
  LogCapture log;
  std::shared_ptr<vn::bckapi::VNBCKAPI> api;
  std::shared_ptr<vn::vnconnect::VNCLIExtConnection> conn;

  explicit FactoryClient(const FakeServer& f, const std::string& token = "vn-test-token",
                         const std::string& alias = "default") {
    api = vn::bckapi::NewVNBCKAPI(&log.logger, alias);
    vn::vnconnect::VNCLIConnection rec;
    rec.Alias = alias;
    rec.ServerURL = f.url();
    rec.AccessToken = token;
    auto made = vn::vnconnect::VNConnInit(rec, dir.path(), api, false, {}, {});
    if (made.err) throw std::runtime_error(made.err.message());
    conn = made.conn;
  }
};

}  // namespace vn::testing
