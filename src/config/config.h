// The layered settings reader. For every key: a flag changed on the command line, then
// the environment variable <PREFIX>_<KEY in upper case> (no other character replaced,
// empty values ignored), then the configuration file, then the bound flag's default.
// Keys are case-insensitive. The file is a flat JSON object.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "core/error.h"

namespace vn::config {

class Reader {
 public:
  void setConfigFile(const std::string& path) { explicitFile_ = path; }
  void setConfigName(const std::string& name) { name_ = name; }
  void addConfigPath(const std::string& dir) { paths_.push_back(dir); }
  void setEnvPrefix(const std::string& p) { prefix_ = p; }
  void automaticEnv() { autoEnv_ = true; }
  void bindFlag(const std::string& key, const cli::Flag* f);
  void setDefault(const std::string& key, const std::string& value);

  // Finds and reads the file. A missing file found by search gives an error whose text
  // holds "Config File" and "Not Found"; a missing explicit file gives the open error.
  Error readInConfig();
  bool notFound() const { return notFound_; }
  // The file in use (explicit, or found by the search); empty when none.
  const std::string& configFileUsed() const { return used_; }
  void setConfigFileUsed(const std::string& path) { used_ = path; }

  // The value of key as text (JSON texts as they are, other values in their JSON form).
  std::string getString(const std::string& key) const;
  // Accepts 1, t, T, TRUE, true, True and their false counterparts; anything else is false.
  bool getBool(const std::string& key) const;
  bool isSet(const std::string& key) const;
  std::optional<std::string> lookup(const std::string& key) const;

  std::string envName(const std::string& key) const;

 private:
  std::string explicitFile_, name_, prefix_, used_;
  std::vector<std::string> paths_;
  bool autoEnv_ = false;
  bool notFound_ = false;
  std::map<std::string, const cli::Flag*> flags_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, nlohmann::json> file_;
};

// Parses a bool the way settings and flags accept it.
std::optional<bool> parseBool(const std::string& s);

}  // namespace vn::config
