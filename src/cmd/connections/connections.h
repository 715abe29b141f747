// Saved connections: the factory connections of access_token.json and the local-builder
// connections of local_builder.json (configuration directory), their tokens in the file or
// in the desktop secret store, and the `connections` / `local connections` command groups.
//
// Both files are JSON arrays of VNCLIConnection records, every key always written, in field
// order. They hold access tokens, so they are always written with mode 0600 (a looser mode
// found on disk is tightened) and replaced atomically: a failed write never loses them.
// A missing file reads as an empty list; a file that is not a JSON array (an empty one
// included) is an error for every reader.
//
// Under secret-service storage (setting `token-storage-method` not "plain") a factory token
// lives in the store under service "vn-cli", account "token_<alias>", and the record's token
// holds that account name. Readers decode references back into tokens, writers encode
// tokens into references. Store entries are never removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/json.h"
#include "printer/printer.h"
#include "vnconnect/vn_connect.h"

namespace vn::cmd {

// One saved connection; declared with the connection builder, which opens a connection from it.
using vnconnect::VNCLIConnection;

inline constexpr const char* kFactoryConnFile = "access_token.json";
inline constexpr const char* kLocalBuilderConnFile = "local_builder.json";
inline constexpr const char* kTokenRefPrefix = "token_";
inline constexpr const char* kSecretService = "vn-cli";

// "factory", "local-builder" or "unknown".
using ConnectionType = std::string;
inline const ConnectionType kConnTypeFactory = "factory";
inline const ConnectionType kConnTypeLocalBuilder = "local-builder";
inline const ConnectionType kConnTypeUnknown = "unknown";

// What a list display receives. Raw output shows the keys "AvailableConn" and "CurrentConn",
// with every token masked.
struct ConnectionListParam {
  std::vector<VNCLIConnection> AvailableConn;
  std::string CurrentConn;  // the alias the suite's setting names
  ojson toJson() const;
};

// What a `connections` command works on, chosen by the command's place in the tree.
struct ConnectionToolsSuite {
  ConnectionType Type = kConnTypeUnknown;
  std::string File;        // connection file name
  std::string GlobalFlag;  // setting naming the current connection
  printer::DisplayCallback<VNCLIConnection> OneObjDisplay;
  printer::DisplayCallback<ConnectionListParam> ListObjsDisplay;
  cli::CompletionFn GetAvailableConnections;
};

// ---- Files and tokens ------------------------------------------------------------------

// The records of a connection file at this path, as stored (no token decoding). A connection
// file must be a regular file; it is opened without blocking.
Result<std::vector<VNCLIConnection>> readConnectionFile(const std::string& path);
// Runs fn while this run holds the exclusive lock of the connection file at path (the lock file
// "<path>.lock" beside it, flock). Every read-modify-write of a connection file goes through
// here, so that concurrent runs never lose each other's records. The configuration directory
// is created first: when that fails, its error is the one returned.
Error withConnectionFileLock(const std::string& path, const std::function<Error()>& fn);
// Replaces the file atomically with the records, as given (no token encoding), mode 0600.
Error writeConnectionFile(const std::string& path, const std::vector<VNCLIConnection>& list);

// "plain" or what `token-storage-method` says ("plain" when empty); changeTokenStorage may
// switch it for the rest of the run.
std::string tokenStorageMethod();
bool usesSecretService();
void setTokenStorageForRun(const std::string& method);

// The records of <configdir><file>, tokens decoded.
Result<std::vector<VNCLIConnection>> getAllConnectionsParams(const std::string& file);
// Fills out with the last record of alias; on failure out holds only the alias.
Error getConnectionParams(const std::string& alias, const std::string& file, VNCLIConnection& out);
// Replaces every field of the first record with the record's alias, or appends the record;
// tokens are encoded before the file is written.
Error appendOrOverwriteInTokenFile(const std::string& file, const VNCLIConnection& record);
// Deletes the alias's cookie file, then appendOrOverwriteInTokenFile.
Error addOrUpdateConnection(const std::string& file, const VNCLIConnection& record);
// Removes the first record of alias from the file as stored: the last record takes its place.
Error deleteInTokenFile(const std::string& alias, const std::string& file);
// Under secret-service storage: references ("token_...") become the secrets they name.
Error decodeConnectionTokensIfNeeded(std::vector<VNCLIConnection>& list);
// Under secret-service storage: non-empty tokens that are not references go to the store and
// become "token_<alias>". The first failure stops (entries already written stay).
Error encodeConnectionTokensIfNeeded(std::vector<VNCLIConnection>& list);

// "no connection has been found with the identifier \"<alias>\", please provide an existing one"
Error connectionNotFound(const std::string& alias);

// An alias names its record and its cookie file "<alias>_cookie_file.gb", so it must be a plain
// file name (utils::isPlainFileName); it is checked wherever a record is added or updated.
Error checkAlias(const std::string& alias);

// Longest access token taken at a prompt or from a flag.
inline constexpr size_t kMaxTokenSize = 16 * 1024;
// A token typed or given: at most kMaxTokenSize bytes, no control character.
Error checkToken(std::string_view token);

// Removes "<configDir>cookies/<alias>_cookie_file.gb"; a missing file is no error.
using vnconnect::VNDelCookieFile;

// First 8 bytes of the token and "...", or "" when it is shorter.
std::string maskToken(const std::string& token);
// A connection as every view shows it, raw output included: the token masked, and so is the
// user-info of its address ("user:password@"). Masking twice gives the same record.
VNCLIConnection maskedConnection(VNCLIConnection c);

// The token typed after a prompt: the first blank-separated word of one line of fd. On a
// terminal the typing is not echoed (only the line end is), and the terminal settings are put
// back afterwards, also when the run is interrupted at the prompt. An empty line fails with
// "unexpected newline", an input that ends first with `kInputEndedText`.
Result<std::string> readTokenAnswer(int fd);

// ---- Command side ------------------------------------------------------------------------

// Factory suite under the root, local-builder suite under `local`; else an error.
Result<ConnectionToolsSuite> getConnectionToolsSuite(cli::Command& c);

// Completion of aliases: every alias of the file in file order, no file names.
cli::Completions getVNFactoryAliases(cli::Command& c, const std::vector<std::string>& args,
                                     const std::string& toComplete);
cli::Completions getLocalBuilderAliases(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete);

Error displayFactoryConnections(const ConnectionListParam& p, bool verbose, printer::TabWriter& w);
Error displayLocalConnections(const ConnectionListParam& p, bool verbose, printer::TabWriter& w);
Error displayOneFactoryConnection(const VNCLIConnection& c, bool verbose, printer::TabWriter& w);
Error displayOneLocalConnection(const VNCLIConnection& c, bool verbose, printer::TabWriter& w);
Error _printOneConnection(const VNCLIConnection& c, bool verbose, bool withHeader, const ConnectionType& type,
                          printer::TabWriter& w, const std::string& marker);

// Handlers.
Error listConnections(Ctx& x);
Error getConnection(Ctx& x);
Error currentConnection(Ctx& x);
Error addConnection(Ctx& x);
Error updateConnection(Ctx& x);
Error deleteConnection(Ctx& x);
Error useConnection(Ctx& x);
Error changeTokenStorage(Ctx& x);

// Reachability of a local-builder address: GET http://<address>[:<port>]/<path>; true on 200.
// `status`, when given, receives the reply's HTTP status (0 when no reply came).
Result<bool> quickConnectionCheck(const std::string& address, const std::string& port, const std::string& path,
                                  long* status = nullptr);

// Group builders.
void initConnectionsCmd(cli::Command& root);
// Attaches the `connections` sub-group to the `local` group.
void initLocalConnectionsCmd(cli::Command& local);

}  // namespace vn::cmd
