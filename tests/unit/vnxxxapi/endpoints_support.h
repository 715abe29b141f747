// The table of the endpoint tests: one row per client method, run against the fake factory
// (tests/fakes/factory.mjs with its factory_routes/ modules), each row checking the requests the
// method sent (method, path, query text, body bytes) and, inside its call, what it decoded.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::testing {

// Identifiers of the fake's seed world (tests/fakes/factory_routes/_lib.mjs).
namespace ids {
inline const char* const me = "0b5c3a9e-1f2d-4c6b-8a7e-9d0f1e2a3b4c";
inline const char* const alpha = "11111111-1111-4111-8111-111111111111";
inline const char* const beta = "11111111-1111-4111-8111-222222222222";
inline const char* const velnora = "22222222-2222-4222-8222-111111111111";
inline const char* const hello = "33333333-3333-4333-8333-111111111111";
inline const char* const world = "33333333-3333-4333-8333-222222222222";
inline const char* const core = "44444444-4444-4444-8444-111111111111";
inline const char* const ops = "55555555-5555-4555-8555-111111111111";
inline const char* const ada = "66666666-6666-4666-8666-111111111111";
inline const char* const bob = "66666666-6666-4666-8666-222222222222";
inline const char* const rpi = "77777777-7777-4777-8777-111111111111";
inline const char* const boardOne = "88888888-8888-4888-8888-111111111111";
inline const char* const release = "99999999-9999-4999-8999-111111111111";
inline const char* const releaseImage = "aaaaaaaa-aaaa-4aaa-8aaa-111111111111";
inline const char* const deployment = "bbbbbbbb-bbbb-4bbb-8bbb-111111111111";
}  // namespace ids

inline UUID uuid(const char* text) { return *UUID::parse(text); }

// Path prefix of every request, and the query of the first page of an all-pages list.
inline const std::string A = "/api/v1";
inline const std::map<std::string, std::string> page1of50 = {{"page", "1"}, {"per_page", "50"}};

// A member named by its UUID and pseudo, as the membership methods send it.
inline vnapiv1::VNMember member(const char* id, const char* pseudo) {
  vnapiv1::VNMember m;
  m.ID = uuid(id);
  m.Pseudo = pseudo;
  // A member sent without any role is removed from the object: give it one.
  vnapiv1::VNRole reader;
  reader.Label = "reader";
  m.Roles = std::vector<vnapiv1::VNRole>{reader};
  return m;
}

// The query text a client sends for these entries: keys in ascending order, form encoding
// (unreserved bytes as they are, ' ' as '+', any other byte %XX in upper case).
inline std::string qs(const std::map<std::string, std::string>& entries) {
  auto enc = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string q;
  for (const auto& [k, v] : entries) {
    if (!q.empty()) q += '&';
    q += enc(k) + "=" + enc(v);
  }
  return q;
}

// One request as the fake received it. body: the exact bytes; nullopt when another check of
// the row looks at it (multipart uploads).
struct Sent {
  std::string method;
  std::string path;
  std::string query;
  std::optional<std::string> body = std::string();
  std::function<void(const nlohmann::json& entry)> more = {};
};

struct Row {
  std::string method;                               // the client method the row covers
  std::function<void(bckapi::VNBCKAPI& api)> call;  // runs it, checks what it returned
  std::vector<Sent> sent;                           // the requests it must send, in order
  // In place of sent, for requests that name what an earlier row created: evaluated after call.
  std::function<std::vector<Sent>()> sentAfter = {};
};

// The body text of a record as the client writes it.
template <class T>
std::string bodyOf(const T& rec) {
  return vnapiv1::toJsonText(rec);
}

inline void runRows(const FakeServer& fake, bckapi::VNBCKAPI& api, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.method);
    fake.reset();
    r.call(api);
    const std::vector<Sent> sent = r.sentAfter ? r.sentAfter() : r.sent;
    auto log = fake.log();
    ASSERT_EQ(log.size(), sent.size()) << r.method << ": " << log.dump();
    for (size_t i = 0; i < sent.size(); ++i) {
      const Sent& s = sent[i];
      const auto& e = log[i];
      EXPECT_EQ(e["method"], s.method) << r.method;
      EXPECT_EQ(e["path"], s.path) << r.method;
      EXPECT_EQ(e["query"], s.query) << r.method;
      if (s.body) {
        EXPECT_EQ(e["body"].get<std::string>(), *s.body) << r.method;
      }
      if (s.more) s.more(e);
    }
  }
}

// A scripted JSON reply for method and path, used once (scripts are matched newest first).
inline void scriptOnce(const FakeServer& fake, const std::string& method, const std::string& path,
                       const nlohmann::json& body, int status = 200) {
  fake.script({{"method", method}, {"path", path}, {"times", 1}, {"status", status}, {"body", body}});
}

// Two unsorted pages of 2 entries (4 in all) whose `key` field holds the given texts, as a
// factory that sorts nothing would send them; extra fields are added to every entry.
inline void scriptUnsortedPages(const FakeServer& fake, const std::string& path, const std::string& key,
                                const std::vector<std::string>& page1, const std::vector<std::string>& page2,
                                const nlohmann::json& extra = nlohmann::json::object()) {
  auto page = [&](const std::vector<std::string>& values, int n) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& v : values) {
      nlohmann::json e = extra;
      e[key] = v;
      data.push_back(e);
    }
    return nlohmann::json{{"data", data}, {"page", n}, {"per_page", 2}, {"reverse", false}, {"total_entries", 4}};
  };
  scriptOnce(fake, "GET", path, page(page2, 2));
  scriptOnce(fake, "GET", path, page(page1, 1));
}

inline int currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return static_cast<int>(m);
}

inline int fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The three interpreted failures of one method of an area: a 403 names the kind, a 401 the
// connection's alias, a 503 the unavailable backend.
inline void expectInterpretedFailures(const FakeServer& fake, const std::string& method, const std::string& path,
                                      const std::string& kindWord, const std::function<Error()>& call) {
  struct Case {
    int status;
    std::string text;
  } cases[] = {
      {403, "403 HTTP status received from velnora backend. Either the " + kindWord +
                " does not exist or you are not allowed to access it."},
      {401, "the access token of \"default\" connection is expired, please generate a new one"},
      {503,
       "'503 - service unavailable' - the backend server of your \"default\" connection is not available - check "
       "with your administrator the stack is online and available"},
  };
  for (const auto& c : cases) {
    fake.reset();
    scriptOnce(fake, method, path, {{"error", "refused"}}, c.status);
    Error e = call();
    EXPECT_EQ(e.message(), c.text) << path << " " << c.status;
    EXPECT_FALSE(e.httpStatus().has_value()) << path << " " << c.status;
  }
}

}  // namespace vn::testing
