// The connection files and the storage of their tokens.
#include "cmd/connections/connections.h"

#include <sys/stat.h>

#include <tuple>

#include "cmd/connections/secretstore.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "core/gofmt.h"
#include "core/safetext.h"
#include "utils/files.h"

namespace vn::cmd {

namespace {

Result<std::string> connectionFilePath(const std::string& file) {
  auto dir = getConfigDir();
  if (!dir) return fail(dir.error());
  return *dir + file;
}

// Decoding and encoding both rely on this test: decoding skips what is not a reference, encoding
// skips what already is one.
bool isTokenRef(const std::string& token) { return token.starts_with(kTokenRefPrefix); }

}  // namespace

// Each record is masked on its way into the JSON, so the stored list keeps its full tokens while
// the output does not show them.
ojson ConnectionListParam::toJson() const {
  ojson list = ojson::array();
  for (const VNCLIConnection& c : AvailableConn) list.push_back(maskedConnection(c).toJson());
  ojson j = ojson::object();
  j["AvailableConn"] = std::move(list);
  j["CurrentConn"] = CurrentConn;
  return j;
}

// "abcdefghijkl" gives "abcdefgh...". That result is 11 bytes long with the same first 8, so
// masking it again changes nothing.
std::string maskToken(const std::string& token) { return token.size() >= 8 ? token.substr(0, 8) + "..." : ""; }

// Takes its argument by value, so the caller's record keeps the real token for connecting or
// saving.
VNCLIConnection maskedConnection(VNCLIConnection c) {
  c.AccessToken = maskToken(c.AccessToken);
  c.ServerURL = maskUserInfo(c.ServerURL);
  return c;
}

Error connectionNotFound(const std::string& alias) {
  return Error::make("no connection has been found with the identifier \"{}\", please provide an existing one", alias);
}

Error checkAlias(const std::string& alias) {
  if (utils::isPlainFileName(alias)) return {};
  return Error::make(
      "the connection alias {} cannot be used: an alias must be a plain file name (not empty, not \".\" or "
      "\"..\", without \"/\" and without control characters)",
      goQuote(alias));
}

Error checkToken(std::string_view token) {
  if (token.size() > kMaxTokenSize) return Error("the access token is longer than 16 KiB");
  // The bytes are compared as unsigned char; with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and count as below 0x20.
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) return Error("the access token holds control characters");
  if (hasControls(token)) return Error("the access token holds control characters");
  return {};
}

// The lock is a local object, held until fn has returned and released on success and failure
// alike. fn must not ask for the same path's lock again, since flock treats a second opening of
// the file as another holder.
Error withConnectionFileLock(const std::string& path, const std::function<Error()>& fn) {
  auto slash = path.rfind('/');
  // A read-only home shows here as the directory that could not be made, not as a missing file.
  if (slash != std::string::npos && slash > 0) {
    if (Error e = utils::MkdirAll(path.substr(0, slash), 0755)) return e;
  }
  // A separate file is locked because the connection file itself is replaced on each write: a lock
  // on it would stay with the old inode and no longer exclude the next run.
  auto lock = utils::FileLock::acquire(path + ".lock");
  if (!lock) return lock.error();
  return fn();
}

// One bad record fails the whole read. Callers write the returned list back, so skipping a record
// here would delete it from the file at the next save.
Result<std::vector<VNCLIConnection>> readConnectionFile(const std::string& path) {
  std::vector<VNCLIConnection> list;
  struct stat st {};
  // A file that is not there (or cannot even be examined) simply means no saved connection.
  if (::stat(path.c_str(), &st) != 0) return list;
  auto text = utils::readStateFile(path);
  if (!text) return fail(text.error());
  auto j = parseJson(*text);
  if (!j) return fail(j.error().wrap(path + ": "));
  if (!j->is_array()) return failf("{}: invalid JSON text: a list of connections was expected", path);
  for (const auto& e : *j) {
    if (!e.is_object()) return failf("{}: a connection record must be a JSON object", path);
    VNCLIConnection c;
    if (Error err = vnapiv1::fromJson(e, c)) return fail(err.wrap(path + ": "));
    list.push_back(std::move(c));
  }
  return list;
}

Error writeConnectionFile(const std::string& path, const std::vector<VNCLIConnection>& list) {
  ojson j = ojson::array();
  for (const auto& c : list) j.push_back(c.toJson());
  // The file holds tokens: whatever mode it was given by hand, it goes back to 0600.
  return utils::writeFileAtomic(path, toFileJson(j), utils::kOwnerOnlyFile);
}

// The override for this run comes before the setting, and an empty setting means "plain". The
// result is worked out at each call, so a switch made by setTokenStorageForRun takes effect at
// once.
std::string tokenStorageMethod() {
  if (const auto& chosen = state().tokenStorageOverride) return *chosen;
  std::string m = state().settings.getString("token-storage-method");
  return m.empty() ? "plain" : m;
}

bool usesSecretService() { return tokenStorageMethod() != "plain"; }

// Stops at the first secret that cannot be fetched, leaving the list partly decoded; callers
// discard it on error.
Error decodeConnectionTokensIfNeeded(std::vector<VNCLIConnection>& list) {
  if (!usesSecretService()) return {};
  for (auto& c : list) {
    if (!isTokenRef(c.AccessToken)) continue;  // a clear token left in the file still works
    auto secret = secretstore::get(kSecretService, c.AccessToken);
    if (!secret) return secret.error();
    c.AccessToken = std::move(*secret);
  }
  return {};
}

// With alias "dev" and token "abc", the store receives "abc" under account "token_dev" and the
// record keeps "token_dev". The secret is stored before the record is changed, so a failed store
// never leaves a reference to a secret that was not written.
Error encodeConnectionTokensIfNeeded(std::vector<VNCLIConnection>& list) {
  if (!usesSecretService()) return {};
  for (auto& c : list) {
    if (c.AccessToken.empty() || isTokenRef(c.AccessToken)) continue;
    std::string account = kTokenRefPrefix + c.Alias;
    if (Error e = secretstore::set(kSecretService, account, c.AccessToken)) return e;
    c.AccessToken = account;
  }
  return {};
}

Result<std::vector<VNCLIConnection>> getAllConnectionsParams(const std::string& file) {
  auto path = connectionFilePath(file);
  if (!path) return fail(path.error());
  auto list = readConnectionFile(*path);
  if (!list) return list;
  if (Error e = decodeConnectionTokensIfNeeded(*list)) return fail(e);
  return list;
}

// Loads and decodes the whole file before looking for the alias, so a secret that cannot be
// fetched for another record also makes this call fail.
Error getConnectionParams(const std::string& alias, const std::string& file, VNCLIConnection& out) {
  out = VNCLIConnection{};
  out.Alias = alias;
  auto list = getAllConnectionsParams(file);
  if (!list) return list.error();
  const VNCLIConnection* found = nullptr;
  for (const auto& c : *list)  // a file edited by hand may hold the alias twice: the last wins here
    if (c.Alias == alias) found = &c;
  if (!found) return connectionNotFound(alias);
  out = *found;
  return {};
}

// The list is read inside the lock, so records added by another run just before are kept. Reading
// decodes the tokens, so under secret-service storage each non-empty clear token goes through the
// store again before the write, not just the new one.
Error appendOrOverwriteInTokenFile(const std::string& file, const VNCLIConnection& record) {
  if (Error e = checkAlias(record.Alias)) return e;
  auto path = connectionFilePath(file);
  if (!path) return path.error();
  return withConnectionFileLock(*path, [&]() -> Error {
    auto list = getAllConnectionsParams(file);
    if (!list) return list.error();
    bool replaced = false;
    for (auto& c : *list) {
      if (c.Alias == record.Alias) {
        c = record;
        replaced = true;
        break;
      }
    }
    if (!replaced) list->push_back(record);
    if (Error e = encodeConnectionTokensIfNeeded(*list)) return e;
    return writeConnectionFile(*path, *list);
  });
}

Error addOrUpdateConnection(const std::string& file, const VNCLIConnection& record) {
  // Checked here as well as in appendOrOverwriteInTokenFile, because the alias becomes part of the
  // cookie file's name before that function is reached.
  if (Error e = checkAlias(record.Alias)) return e;
  auto dir = getConfigDir();
  if (!dir) return dir.error();
  // Deleted before the record is saved: if this fails, the record stays as it was, and if the save
  // fails, only the cookies are lost.
  if (Error e = VNDelCookieFile(*dir, record.Alias)) return e;
  return appendOrOverwriteInTokenFile(file, record);
}

Error deleteInTokenFile(const std::string& alias, const std::string& file) {
  auto path = connectionFilePath(file);
  if (!path) return path.error();
  return withConnectionFileLock(*path, [&]() -> Error {
    // As stored: deleting must not need the secret store.
    auto list = readConnectionFile(*path);
    if (!list) return list.error();
    for (size_t i = 0; i < list->size(); ++i) {
      // Deleting "a" from [a, b, c] copies c over it and drops the last place, giving [c, b]. When
      // the match is the last record, the copy is onto itself and only the removal counts.
      if ((*list)[i].Alias != alias) continue;
      (*list)[i] = list->back();
      list->pop_back();
      return writeConnectionFile(*path, *list);
    }
    // Reached without any write, so an unknown alias leaves the file as it was.
    return connectionNotFound(alias);
  });
}

void setTokenStorageForRun(const std::string& method) { state().tokenStorageOverride = method; }

}  // namespace vn::cmd
