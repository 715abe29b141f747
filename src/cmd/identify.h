// Turning what a user typed into exactly one factory object, for every kind of object that is
// named on the command line (projects, released projects, teams, images, boards, applications...).
//
// The resolution, in this order:
//   1. when the identifier looks like a UUID, a slug-UUID or a short UUID, one direct read of
//      the identifier as typed, following redirects (on the factory's origin only); any failure
//      is dropped without a word and the resolution goes on;
//   2. list attempts #0 "slug=<identifier>" then #1 "name=<identifier>", whose matches pile up
//      in one candidate list (never emptied between them); after each attempt one candidate
//      stops them, none or several leave a warning in the log;
//   3. exactly one candidate: its list entry, or with `full` a read of its canonical UUID;
//      otherwise the error "no <kind> has been clearly identified with ...".
// A kind gives its word and its two requests; nothing else differs between kinds, unless the
// kind brings the optional parts of IdentifyKind: other list keys, its own judgement of each
// attempt on that attempt's hits alone (applications: three keys, narrowed by a parent project),
// a read of the full record that differs from the direct read, and its own final error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cmd/state.h"
#include "core/error.h"
#include "utils/ids.h"
#include "vnhttp/client.h"

namespace vn::cmd {

// What one kind of object brings to the resolution. Full is the record of one object as a read
// gives it, Entry the record of a list entry (Full itself, or a base of it).
template <class Full, class Entry = Full>
struct IdentifyKind {
  std::string word;  // "project", "team"... as the messages name the kind
  // One object read by its identifier; `more` carries the redirect rule of the direct read.
  std::function<Error(const std::string& identifier, Full& out, const vnhttp::Options& more)> read;
  // Every object that passes `filter`, appended to `candidates`.
  std::function<Error(const std::string& filter, std::vector<Entry>& candidates)> list;

  // Optional parts.
  // The keys of the list attempts, in their order.
  std::vector<std::string> filterKeys = {"slug", "name"};
  // When set, each attempt is judged on its own hits alone (the hits of earlier attempts are
  // dropped): the index of the match among them, nothing to go on with the next attempt (the
  // judge logs why), or an error that ends the resolution at once.
  std::function<Result<std::optional<size_t>>(int attempt, const std::vector<Entry>& hits)> judge = {};
  // When set, the read of the full record as the caller wants it (a branch, say): with `full`,
  // a second read after a successful direct read (of the identifier as typed, with the same
  // redirect rule; its failure is final), and the read of a match (by its canonical UUID, no
  // option). Unset: the direct read's record stands and a match is read with `read`.
  std::function<Error(const std::string& identifier, Full& out, const vnhttp::Options& more)> readFull = {};
  // When set, the error when no attempt gave a match.
  std::function<Error(const std::string& identifier)> unmatched = {};
};

// True when the identifier has one of the shapes a direct read is tried for.
inline bool looksLikeAnID(const std::string& identifier) {
  return utils::IsValidUUID(identifier) || utils::IsValidSlugUUID(identifier) || utils::IsValidPartialUUID(identifier);
}

template <class Full, class Entry>
Result<Full> identifyObject(const IdentifyKind<Full, Entry>& kind, const std::string& identifier, bool full) {
  static_assert(std::is_base_of_v<Entry, Full>, "a list entry is the read record or one of its bases");
  auto& log = state().cliLogger;

  if (looksLikeAnID(identifier)) {
    Full direct;
    vnhttp::RequestParams follow;
    follow.RedirectAsError = false;
    if (!kind.read(identifier, direct, {follow})) {
      if (!full || !kind.readFull) return direct;
      Full again;
      if (Error e = kind.readFull(identifier, again, {follow})) return fail(e);
      return again;
    }
  }

  std::vector<Entry> candidates;
  std::optional<size_t> match;
  for (int attempt = 0; attempt < static_cast<int>(kind.filterKeys.size()); ++attempt) {
    const std::string filter = kind.filterKeys[attempt] + "=" + identifier;
    if (kind.judge) candidates.clear();
    if (Error e = kind.list(filter, candidates)) return fail(e);
    if (kind.judge) {
      auto verdict = kind.judge(attempt, candidates);
      if (!verdict) return fail(verdict.error());
      if (*verdict && **verdict < candidates.size()) {
        match = **verdict;
        break;
      }
      continue;
    }
    if (candidates.size() == 1) {
      match = 0;
      break;
    }
    if (candidates.empty()) {
      log.warnf("the {} identifier '{}' has not been found on attempt #{} (filter: '{}')", kind.word, identifier,
                attempt, filter);
    } else {
      log.warnf(
          "too many {} identifiers have been found on attempt #{} (filter: '{}'). Please try to use the slug/alias "
          "instead of the {} name",
          kind.word, attempt, filter, kind.word);
    }
  }
  if (!match) {
    if (kind.unmatched) return fail(kind.unmatched(identifier));
    return failf(
        "no {} has been clearly identified with \"{}\", check out the previous warning messages that may give you an "
        "explanation",
        kind.word, identifier);
  }

  Entry& hit = candidates[*match];
  Full found;
  if (full) {
    const std::string uuid = hit.ID.toString();
    Error e = kind.readFull ? kind.readFull(uuid, found, {}) : kind.read(uuid, found, {});
    if (e) return fail(e);
    return found;
  }
  static_cast<Entry&>(found) = std::move(hit);
  return found;
}

}  // namespace vn::cmd
