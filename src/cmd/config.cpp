#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cmd/root.h"
#include "cmd/state.h"
#include "core/home.h"
#include "utils/files.h"

namespace vn::cmd {

namespace {
const char* const kSystemConfigDir = "/etc/velnora/vn-cli/";
}

Result<std::string> getConfigDir() {
  static std::once_flag once;
  static Result<std::string> dir;
  std::call_once(once, [] {
    auto home = homeDir();
    dir = home ? Result<std::string>(*home + "/.velnora/vn-cli/") : Result<std::string>(std::unexpected(home.error()));
  });
  return dir;
}

void initConfig() {
  State& st = state();
  auto dir = getConfigDir();
  if (!dir) {
    std::cout << dir.error().message() << "\n";
    std::cout.flush();
    endProperlyCLI(true, 1);
    return;  // under --noerror: go on without a configuration directory
  }
  (void)utils::MkdirAll(*dir + "cookies/", 0777);  // failures are ignored

  auto& cfg = st.settings;
  if (!st.explicitConfigFile.empty()) {
    cfg.setConfigFile(st.explicitConfigFile);
  } else if (const char* e = std::getenv("VN_CONFIG"); e && *e) {
    cfg.setConfigFile(e);
  } else {
    cfg.setConfigName("vn-cli-config");
    cfg.addConfigPath(*dir);
    cfg.addConfigPath(kSystemConfigDir);
  }
  cfg.setEnvPrefix("VN");
  cfg.automaticEnv();
  st.configReadError = cfg.readInConfig();
}

Error initOrUpdateDefCfgFile(const std::string& key, const std::string& value) {
  auto& cfg = state().settings;
  std::string path = cfg.configFileUsed();
  nlohmann::json m = nlohmann::json::object();  // sorted keys
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    Error readErr;
    if (!in) {
      readErr = Error::make("open {}: {}", path, sysErrorText(errno));
    } else {
      std::stringstream ss;
      ss << in.rdbuf();
      auto read = parseJsonUnordered(ss.str());
      if (read && read->is_object())
        m = std::move(*read);
      else
        readErr = Error("invalid character in JSON text");
    }
    if (readErr)
      return Error("A problem occurred while reading the configuration file: " + path +
                   "-> error:" + readErr.message());
  } else {
    auto dir = getConfigDir();
    if (!dir) return dir.error();
    path = *dir + "vn-cli-config.json";
    cfg.setConfigFileUsed(path);
  }
  m[key] = value;
  return utils::WriteJsonFile(path, m);
}

}  // namespace vn::cmd
