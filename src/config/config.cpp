/*
 * Looks up settings by key across bound flags, the environment, a JSON file and set defaults. The
 * setters fill the sources, readInConfig loads the file, and lookup then resolves a key, with
 * getString and getBool turning its answer into a value. Keys are lower-cased both when stored and
 * when searched, which is what makes them case-insensitive. Lookups also work with no file loaded:
 * that source is then empty.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ascii.h"
#include "core/gofmt.h"
#include "core/json.h"
#include "utils/files.h"

namespace vn::config {

namespace {
bool isFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
// A string loses its quotes and null becomes empty text; 42 gives "42" and true gives "true",
// which getBool can parse.
std::string jsonToText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  // Never throws: a text that is not UTF-8 (a default, a flag) is written with U+FFFD.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// The pointer is kept, not a copy, so the flag must outlive the Reader, and a value parsed after
// binding is still seen.
void Reader::bindFlag(const std::string& key, const cli::Flag* f) { flags_[toLowerAscii(key)] = f; }
void Reader::setDefault(const std::string& key, const std::string& value) { defaults_[toLowerAscii(key)] = value; }

std::string Reader::envName(const std::string& key) const {
  return prefix_.empty() ? toUpperAscii(key) : prefix_ + "_" + toUpperAscii(key);
}

Error Reader::readInConfig() {
  // The values of an earlier file are dropped first, so a failed read leaves none of them behind.
  notFound_ = false;
  file_.clear();
  std::string path = explicitFile_;
  if (path.empty()) {
    for (const auto& dir : paths_) {
      std::string cand = dir;
      if (!cand.empty() && cand.back() != '/') cand += '/';
      cand += name_ + ".json";
      if (isFile(cand)) {
        path = cand;
        break;
      }
    }
    if (path.empty()) {
      notFound_ = true;
      std::vector<std::string> dirs;
      for (auto d : paths_) {
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        dirs.push_back(d);
      }
      return Error::make("Config File {} Not Found in {}", goQuote(name_), goQuote(goList(dirs)));
    }
  }
  // Set before the read, so configFileUsed names the file even when reading or parsing it fails.
  used_ = path;
  auto text = utils::readStateFile(path);  // a FIFO in its place must not hang every command
  if (!text) return text.error();
  auto j = parseJsonUnordered(*text);
  // The reader refuses a nesting its recursive users could not survive: say so, it is no typo.
  if (!j && j.error().message().ends_with("exceeded max depth"))
    return Error::make("While parsing config: {} is not a valid JSON object: nested deeper than {} levels", path,
                       kMaxJsonDepth);
  if (!j || !j->is_object()) return Error::make("While parsing config: {} is not a valid JSON object", path);
  for (auto& [k, v] : j->items()) file_[toLowerAscii(k)] = v;
  return {};
}

std::optional<std::string> Reader::lookup(const std::string& rawKey) const {
  std::string key = toLowerAscii(rawKey);
  auto f = flags_.find(key);
  if (f != flags_.end() && f->second && f->second->changed) return f->second->valueString();
  if (autoEnv_) {
    const char* e = std::getenv(envName(rawKey).c_str());
    if (e && *e) return std::string(e);
  }
  auto v = file_.find(key);
  // A null in the file counts as found and gives empty text; the defaults are not consulted.
  if (v != file_.end()) return jsonToText(v->second);
  // A bound flag answers even when unchanged, so a value from setDefault is reached only for a key
  // with no flag.
  if (f != flags_.end() && f->second) return f->second->valueString();
  auto d = defaults_.find(key);
  if (d != defaults_.end()) return d->second;
  return std::nullopt;
}

std::string Reader::getString(const std::string& key) const { return lookup(key).value_or(""); }

bool Reader::getBool(const std::string& key) const {
  auto v = lookup(key);
  if (!v) return false;
  return parseBool(*v).value_or(false);
}

bool Reader::isSet(const std::string& key) const {
  std::string k = toLowerAscii(key);
  auto f = flags_.find(k);
  if (f != flags_.end() && f->second && f->second->changed) return true;
  if (autoEnv_) {
    const char* e = std::getenv(envName(key).c_str());
    if (e && *e) return true;
  }
  // Unlike in lookup, a bound flag left at its default does not count here.
  return file_.count(k) || defaults_.count(k);
}

}  // namespace vn::config
