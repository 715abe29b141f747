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
  // 0755 whatever the umask allows. A failure is not reported here (help and the commands that
  // only read work without the directory): the first write into it reports it.
  (void)utils::MkdirAll(*dir + "cookies/", 0755);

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
    auto text = utils::readStateFile(path);
    Error readErr;
    if (!text) {
      readErr = text.error();
    } else {
      auto read = parseJsonUnordered(*text);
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
    // A read-only home shows as the directory that could not be made, not as a missing file.
    if (Error e = utils::MkdirAll(*dir, 0755)) return e;
    path = *dir + "vn-cli-config.json";
    cfg.setConfigFileUsed(path);
  }
  m[key] = value;
  return utils::WriteJsonFile(path, m);
}

}  // namespace vn::cmd
