// Connection files as bytes on disk, and the tokens kept in a real Secret Service.
//
// The keyring cases run only under tests/unit/cmd/run-with-keyring.sh (which sets
// VN_TEST_KEYRING and starts gnome-keyring on a private bus); CTest runs them that way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/connections/connections.h"
#include "cmd/connections/secretstore.h"

namespace fs = std::filesystem;
using vn::cmd::VNCLIConnection;

namespace {

// Each test gets its own directory. The destructor removes it with all its content, also when a
// failed ASSERT leaves the test early.
struct TempDir {
  std::string dir;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vn-conn-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Keeps the permission bits plus set-user-ID, set-group-ID and sticky, and drops the file type.
// stat follows links, so a link's path gives the mode of its target.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

VNCLIConnection rec(std::string alias, std::string token) {
  VNCLIConnection c;
  c.Alias = std::move(alias);
  c.ServerURL = "https://" + c.Alias + ".example";
  c.AccessToken = std::move(token);
  return c;
}

}  // namespace

TEST(ConnectionFile, WritesEveryKeyInOrderWithTabsAndNoFinalNewline) {
  TempDir t;
  // The values are given in the order of the record's members. Each one differs from its default,
  // so a key that was lost or swapped would show up in the text or in the comparison after reading
  // back.
  VNCLIConnection full{"prod", "https://f.example", "abc", true, "10.0.0.2", "/p", "/s", "/root/build"};
  VNCLIConnection bare;
  bare.Alias = "lb1";
  // The returned error tests false on success, which is why the success checks on writes are
  // ASSERT_FALSE. Reading returns a value or an error instead, and there true means success.
  ASSERT_FALSE(vn::cmd::writeConnectionFile(t.path("a.json"), {full, bare}));
  EXPECT_EQ(readAll(t.path("a.json")),
            "[\n"
            "\t{\n"
            "\t\t\"alias\": \"prod\",\n"
            "\t\t\"serverurl\": \"https://f.example\",\n"
            "\t\t\"token\": \"abc\",\n"
            "\t\t\"is_admin\": true,\n"
            "\t\t\"localbuilder_url\": \"10.0.0.2\",\n"
            "\t\t\"pkgsdir\": \"/p\",\n"
            "\t\t\"sourcesdir\": \"/s\",\n"
            "\t\t\"localbuilder_root_dir\": \"/root/build\"\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"alias\": \"lb1\",\n"
            "\t\t\"serverurl\": \"\",\n"
            "\t\t\"token\": \"\",\n"
            "\t\t\"is_admin\": false,\n"
            "\t\t\"localbuilder_url\": \"\",\n"
            "\t\t\"pkgsdir\": \"\",\n"
            "\t\t\"sourcesdir\": \"\",\n"
            "\t\t\"localbuilder_root_dir\": \"\"\n"
            "\t}\n"
            "]");
  // An empty list is written as a bare pair of brackets, without the line breaks used between
  // records.
  ASSERT_FALSE(vn::cmd::writeConnectionFile(t.path("empty.json"), {}));
  EXPECT_EQ(readAll(t.path("empty.json")), "[]");

  // Reading back has to give equal records, so the written text loses nothing, including the empty
  // strings and the false flag of the second one.
  auto back = vn::cmd::readConnectionFile(t.path("a.json"));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], full);
  EXPECT_EQ((*back)[1], bare);
}

TEST(ConnectionFile, ModeIsAlways0600AndTheWriteReplacesTheFile) {
  TempDir t;
  std::string p = t.path("access_token.json");
  ASSERT_FALSE(vn::cmd::writeConnectionFile(p, {rec("a", "t")}));
  EXPECT_EQ(modeOf(p), 0600u);

  // A mode loosened by hand is tightened by the next write, through a link too.
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  // The second write goes through this link. It has to reach the target and leave the link itself
  // in place, although the target is replaced by a new file.
  std::string link = t.path("link.json");
  fs::create_symlink(p, link);
  // The inode number tells the two ways of writing apart: a rename puts a new inode under the old
  // name, while writing in place would keep the number.
  struct stat before {};
  ::stat(p.c_str(), &before);
  ASSERT_FALSE(vn::cmd::writeConnectionFile(link, {rec("b", "t")}));
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat after {};
  ::stat(p.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced by a rename, not rewritten in place";
  auto back = vn::cmd::readConnectionFile(p);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Alias, "b");
  // No temporary file is left behind.
  int n = 0;
  for (auto& e : fs::directory_iterator(t.dir))
    n += e.path().filename().string().find("access_token.json") != std::string::npos;
  // The count takes in every name that contains the file's name, so a leftover such as the name
  // plus a suffix would make it 2. The link is called link.json and does not count.
  EXPECT_EQ(n, 1);
}

TEST(ConnectionFile, Reading) {
  TempDir t;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool ok;
    size_t count;
  };
  // A missing file reads as an empty list, but a file of zero bytes is an error. Within a record,
  // missing and null keys keep their defaults and unknown keys are ignored, while a value of the
  // wrong kind fails the whole read.
  const Case cases[] = {
      {"missing file", nullptr, true, 0},
      {"empty array", "[]", true, 0},
      {"empty file", "", false, 0},
      {"not an array", "{\"alias\": \"a\"}", false, 0},
      {"not JSON", "[{", false, 0},
      {"record not an object", "[1]", false, 0},
      {"record null", "[null]", false, 0},
      {"text key holding a number", "[{\"alias\": 3}]", false, 0},
      {"flag key holding a text", "[{\"alias\": \"a\", \"is_admin\": \"yes\"}]", false, 0},
      {"keys missing, null and unknown", "[{\"alias\": \"a\", \"token\": null, \"other\": 1}]", true, 1},
  };
  for (const Case& c : cases) {
    // Each case has its own file named after the case. The checks below the loop open some of
    // these files again by that name, so renaming a case means changing them too.
    std::string p = t.path(std::string(c.name) + ".json");
    if (c.content) writeAll(p, c.content);
    auto r = vn::cmd::readConnectionFile(p);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->size(), c.count) << c.name;
    } else {
      // Whatever the cause, the message must contain the path, so that the user knows which file
      // to repair.
      EXPECT_NE(r.error().message().find(p), std::string::npos) << c.name << ": " << r.error().message();
    }
  }
  // The record codec names the key and the kind it wanted.
  std::string bad = t.path("flag key holding a text.json");
  EXPECT_EQ(vn::cmd::readConnectionFile(bad).error().message(),
            bad + ": json: cannot decode string into VNCLIConnection.is_admin (boolean)");
  bad = t.path("record null.json");
  EXPECT_EQ(vn::cmd::readConnectionFile(bad).error().message(), bad + ": a connection record must be a JSON object");

  auto r = vn::cmd::readConnectionFile(t.path("keys missing, null and unknown.json"));
  ASSERT_TRUE(r);
  VNCLIConnection onlyAlias;
  onlyAlias.Alias = "a";
  // The null token and the unknown key leave no trace: the record equals one where only the alias
  // was set.
  EXPECT_EQ((*r)[0], onlyAlias);
}

TEST(ConnectionFile, MaskedToken) {
  // The limit lies at eight characters. Seven or fewer give an empty text, so a short token is not
  // revealed at all; from eight on, the first eight are shown, followed by three dots, even when
  // nothing more follows.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"abcde", ""}, {"abcdefg", ""}, {"abcdefgh", "abcdefgh..."}, {"abcdefghijkl", "abcdefgh..."}};
  for (auto [in, out] : cases) EXPECT_EQ(vn::cmd::maskToken(in), out) << in;
}

TEST(ConnectionFile, RawListMasksEveryToken) {
  // One token on each side of the masking limit: "0123456789" comes out as "01234567...", and
  // "short", with five characters, comes out empty.
  vn::cmd::ConnectionListParam p{{rec("a", "0123456789"), rec("b", "short")}, "b"};
  EXPECT_EQ(vn::toCompactJson(p.toJson()),
            "{\"AvailableConn\":[{\"alias\":\"a\",\"serverurl\":\"https://a.example\",\"token\":\"01234567...\","
            "\"is_admin\":false,\"localbuilder_url\":\"\",\"pkgsdir\":\"\",\"sourcesdir\":\"\","
            "\"localbuilder_root_dir\":\"\"},{\"alias\":\"b\",\"serverurl\":\"https://b.example\",\"token\":\"\","
            "\"is_admin\":false,\"localbuilder_url\":\"\",\"pkgsdir\":\"\",\"sourcesdir\":\"\","
            "\"localbuilder_root_dir\":\"\"}],\"CurrentConn\":\"b\"}");
}

// ---- Real Secret Service ------------------------------------------------------------------

class ConnectionsKeyring : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once, so without the variable neither the storage is switched
  // nor the test body run. TearDown runs in both cases.
  void SetUp() override {
    if (!std::getenv("VN_TEST_KEYRING")) GTEST_SKIP() << "needs tests/unit/cmd/run-with-keyring.sh";
    vn::cmd::setTokenStorageForRun("secret-service");
  }
  // The storage choice is not part of the fixture object and would last into later tests of the
  // same process, so it is put back to plain.
  void TearDown() override { vn::cmd::setTokenStorageForRun("plain"); }

  // Asks the service through a separate program, so that the tests do not check the store only
  // with its own reading code. Error output is dropped, and an entry that does not exist gives an
  // empty string. The arguments pass through the shell and need quoting where it would split them.
  static std::string secretTool(const std::string& args) {
    std::string out;
    FILE* f = ::popen(("secret-tool " + args + " 2>/dev/null").c_str(), "r");
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
  }
};

TEST_F(ConnectionsKeyring, StoreReplaceAndLookUp) {
  using namespace vn::cmd::secretstore;
  ASSERT_FALSE(set("vn-cli", "token_ks1", "first"));
  // The same service and user name again must overwrite the first value. The spaces and the
  // accented letter check that the bytes come back unchanged.
  ASSERT_FALSE(set("vn-cli", "token_ks1", "second value é"));
  auto r = get("vn-cli", "token_ks1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "second value é");
  EXPECT_EQ(secretTool("lookup service vn-cli username token_ks1"), "second value é");
  // One item, replaced, with our label.
  std::string search = secretTool("search --all service vn-cli username token_ks1");
  EXPECT_NE(search.find("label = Password for 'token_ks1' on 'vn-cli'"), std::string::npos) << search;
  // The search prints every item below a heading that begins with "[/". The inner find locates the
  // first heading, and the outer one looks for another behind it; finding none proves that the
  // second store replaced the item.
  EXPECT_EQ(search.find("[/", search.find("[/") + 1), std::string::npos) << search;

  auto none = get("vn-cli", "token_nobody");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "secret not found in keyring");
  // Same account under another service is another entry.
  EXPECT_FALSE(get("other-service", "token_ks1"));
}

TEST_F(ConnectionsKeyring, FindsEntriesWrittenByOtherTools) {
  // printf %s adds no newline, so the stored secret is exactly "from-tool". The attribute names
  // service and username are what the lookup has to match.
  ASSERT_EQ(std::system("printf %s from-tool | secret-tool store --label=x service vn-cli username token_ext"), 0);
  auto r = vn::cmd::secretstore::get("vn-cli", "token_ext");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "from-tool");
}

TEST_F(ConnectionsKeyring, EncodeAndDecodeTokens) {
  // The records cover three kinds of token: a clear one, an empty one, and one that already has
  // the form of a reference, here to the entry of the first record.
  std::vector<VNCLIConnection> list{rec("enc1", "secret-one"), rec("enc2", ""), rec("enc3", "token_enc1")};
  ASSERT_FALSE(vn::cmd::encodeConnectionTokensIfNeeded(list));
  EXPECT_EQ(list[0].AccessToken, "token_enc1");
  EXPECT_EQ(list[1].AccessToken, "");            // nothing to store
  EXPECT_EQ(list[2].AccessToken, "token_enc1");  // already a reference: left alone, never stored
  EXPECT_EQ(secretTool("lookup service vn-cli username token_enc1"), "secret-one");
  // Had the reference in the third record been taken for a clear token, an entry for enc3 would
  // now exist.
  EXPECT_EQ(secretTool("lookup service vn-cli username token_enc3"), "");

  // The reference is read by its own text, not by the record's alias.
  ASSERT_FALSE(vn::cmd::decodeConnectionTokensIfNeeded(list));
  EXPECT_EQ(list[0].AccessToken, "secret-one");
  EXPECT_EQ(list[1].AccessToken, "");
  EXPECT_EQ(list[2].AccessToken, "secret-one");

  // A real token that looks like a reference cannot be read back.
  std::vector<VNCLIConnection> odd{rec("odd", "clear-token"), rec("odd2", "token_unknown")};
  // The first record needs no lookup and the second one fails. The error is reported for the list
  // as a whole, yet the clear token before it must come through unchanged.
  vn::Error e = vn::cmd::decodeConnectionTokensIfNeeded(odd);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "secret not found in keyring");
  EXPECT_EQ(odd[0].AccessToken, "clear-token");  // a clear token in the file still works

  // Plain storage touches nothing.
  vn::cmd::setTokenStorageForRun("plain");
  std::vector<VNCLIConnection> plain{rec("p", "abc")};
  ASSERT_FALSE(vn::cmd::encodeConnectionTokensIfNeeded(plain));
  EXPECT_EQ(plain[0].AccessToken, "abc");
  // The lookup goes to the real service, to show that the plain setting has not stored the token
  // there on the side.
  EXPECT_EQ(secretTool("lookup service vn-cli username token_p"), "");
}
