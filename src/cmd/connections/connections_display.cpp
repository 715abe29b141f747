// Displays of saved connections: list tables, verbose blocks, one-row tables.
#include "cmd/connections/connections.h"

namespace vn::cmd {

namespace {

// Prints saved connections as tab-separated table rows or as verbose blocks of labelled lines. The
// functions outside the anonymous namespace fix the connection type and lead to
// _printOneConnection, directly for one record or through displayConnections for a list. Token
// masking happens in _printOneConnection, so a new display should go through it too.
const char* kFactoryHeader = "Alias\t URL\t Token_start\t Admin";
const char* kLocalHeader = "Alias\t IP\t Build_root_directory";

std::string orNotSet(const std::string& v) { return v.empty() ? "[Not set]" : v; }

Error displayConnections(const ConnectionListParam& p, bool verbose, printer::TabWriter& w,
                         const ConnectionType& type) {
  // Three verbose records are separated by two blank lines; three table rows share one header. An
  // empty list prints nothing.
  bool first = true;
  for (const auto& c : p.AvailableConn) {
    if (verbose) {
      if (!first) w.println();
      if (Error e = _printOneConnection(c, true, false, type, w, "")) return e;
    } else {
      // The header is printed whatever --noheader says, and only when there is a row.
      if (first) w.println(type == kConnTypeFactory ? kFactoryHeader : kLocalHeader);
      // The marker is one character wide either way, so aliases stay aligned.
      if (Error e = _printOneConnection(c, false, false, type, w, c.Alias == p.CurrentConn ? ">" : " ")) return e;
    }
    first = false;
  }
  return {};
}

}  // namespace

// `withHeader` and `marker` matter only for the table form, since the verbose form returns
// earlier.
Error _printOneConnection(const VNCLIConnection& saved, bool verbose, bool withHeader, const ConnectionType& type,
                          printer::TabWriter& w, const std::string& marker) {
  const VNCLIConnection c = maskedConnection(saved);
  bool factory = type == kConnTypeFactory;
  if (verbose) {
    w.println("Alias:\t", c.Alias);
    if (factory) {
      w.println("Factory URL:\t", c.ServerURL);
      w.println("Access token:\t", c.AccessToken);
      w.println("Admin:\t", c.IsAdmin);
      w.println("Custom localbuilder URL:\t", orNotSet(c.LocalBuilderURL));
      w.println("Custom gitpkgs directory:\t", orNotSet(c.PkgsDir));
      w.println("Custom gitsources directory:\t", orNotSet(c.SourcesDir));
    } else {
      w.println("Local-builder IP:\t", c.ServerURL);
      w.println("Build root directory:\t", orNotSet(c.LocalBuilderRootDir));
    }
    return {};
  }
  // The cells below must keep the column order of these headers.
  if (withHeader) w.println(factory ? kFactoryHeader : kLocalHeader);
  if (factory)
    w.println(marker + c.Alias, "\t", c.ServerURL, "\t", c.AccessToken, "\t", c.IsAdmin);
  else
    w.println(marker + c.Alias, "\t", c.ServerURL, "\t", orNotSet(c.LocalBuilderRootDir));
  return {};
}

Error displayFactoryConnections(const ConnectionListParam& p, bool verbose, printer::TabWriter& w) {
  return displayConnections(p, verbose, w, kConnTypeFactory);
}

Error displayLocalConnections(const ConnectionListParam& p, bool verbose, printer::TabWriter& w) {
  return displayConnections(p, verbose, w, kConnTypeLocalBuilder);
}

// A single record is shown as a one-row table with its header and no current marker.
Error displayOneFactoryConnection(const VNCLIConnection& c, bool verbose, printer::TabWriter& w) {
  return _printOneConnection(c, verbose, true, kConnTypeFactory, w, "");
}

Error displayOneLocalConnection(const VNCLIConnection& c, bool verbose, printer::TabWriter& w) {
  return _printOneConnection(c, verbose, true, kConnTypeLocalBuilder, w, "");
}

}  // namespace vn::cmd
