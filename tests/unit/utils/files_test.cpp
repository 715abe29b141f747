/*
 * Checks the file helpers: JSON reading and writing, copying, atomic replacement, directory
 * creation and removal, and path cleaning. Most tests work in a fresh TempDir and look at content,
 * mode bits, inode numbers and the number of directory entries, because these show how a file was
 * written and not just what it holds. Some tests change state of the whole process, such as the
 * umask, the file size limit or the working directory, and put it back before they end. Error
 * texts are compared word for word in several places, so rewording a message breaks them.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tmpdir.h"
#include "utils/files.h"

namespace vn::utils {
namespace {

using vn::testing::modeOf;
using vn::testing::readFile;
using vn::testing::TempDir;
using vn::testing::writeFile;
namespace fs = std::filesystem;

// A record whose JSON keys come in declaration order and whose decoding only sets the fields
// the text holds, like the program's records.
struct Conn {
  std::string alias;
  std::string serverurl;
  bool is_admin = false;
};
// The JSON library finds this pair of functions by argument-dependent lookup, so they must stay in
// the namespace of Conn. ojson keeps keys in the order of insertion, which makes the order of
// these lines the order in the file.
void to_json(ojson& j, const Conn& c) {
  j = ojson::object();
  j["alias"] = c.alias;
  j["serverurl"] = c.serverurl;
  j["is_admin"] = c.is_admin;
}
// at() throws on a missing key, hence the contains() checks; a field whose key is absent keeps the
// value it had.
void from_json(const ojson& j, Conn& c) {
  if (j.contains("alias")) j.at("alias").get_to(c.alias);
  if (j.contains("serverurl")) j.at("serverurl").get_to(c.serverurl);
  if (j.contains("is_admin")) j.at("is_admin").get_to(c.is_admin);
}

TEST(WriteJsonFile, FileFormRecordOrderSortedMapsNoFinalNewline) {
  TempDir t;
  std::string p = t / "conns.json";
  // The expected text has serverurl before is_admin, which sorted keys would turn round.
  std::vector<Conn> conns{{"zeta", "https://f.example", true}};
  ASSERT_FALSE(WriteJsonFile(p, conns));
  EXPECT_EQ(readFile(p),
            "[\n\t{\n\t\t\"alias\": \"zeta\",\n\t\t\"serverurl\": \"https://f.example\",\n"
            "\t\t\"is_admin\": true\n\t}\n]");

  std::map<std::string, std::string> m{{"b", "2"}, {"a", "<1>"}};
  ASSERT_FALSE(WriteJsonFile(p, m));
  EXPECT_EQ(readFile(p), "{\n\t\"a\": \"\\u003c1\\u003e\",\n\t\"b\": \"2\"\n}");
}

TEST(WriteJsonFile, ModeIsSetOnCreationAndKeptOtherwise) {
  TempDir t;
  std::string fresh = t / "new.json";
  ASSERT_FALSE(WriteJsonFile(fresh, ojson{{"k", 1}}));
  EXPECT_EQ(modeOf(fresh), 0600);

  std::string old = t / "old.json";
  writeFile(old, "{}");
  ::chmod(old.c_str(), 0644);
  ASSERT_FALSE(WriteJsonFile(old, ojson{{"k", 1}}));
  // The mode of the existing file wins over the 0600 that a new file gets.
  EXPECT_EQ(modeOf(old), 0644);
  EXPECT_EQ(readFile(old), "{\n\t\"k\": 1\n}");
}

TEST(WriteJsonFile, ReplacesTheFileAtomically) {
  TempDir t;
  std::string p = t / "f.json";
  writeFile(p, "old content");
  // A second name for the old file: an in-place rewrite would change what it shows.
  ASSERT_EQ(::link(p.c_str(), (t / "old-link").c_str()), 0);
  ASSERT_FALSE(WriteJsonFile(p, ojson{{"v", 2}}));
  EXPECT_EQ(readFile(p), "{\n\t\"v\": 2\n}");
  EXPECT_EQ(readFile(t / "old-link"), "old content");
  // The two entries are f.json and old-link; a third would be a leftover temporary file.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

TEST(WriteFileIfChanged, LeavesAFileWithThatContentAlone) {
  TempDir t;
  std::string p = t / "f";
  // The inode number tells a replaced file from an untouched one even when the bytes are equal.
  // EXPECT is used inside because ASSERT cannot return from a function that yields a value.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_FALSE(writeFileIfChanged(p, "abc", 0640));
  EXPECT_EQ(modeOf(p), 0640);
  auto first = inode();
  // The other mode in this call has no effect either, as the last mode check of the test confirms.
  ASSERT_FALSE(writeFileIfChanged(p, "abc", 0600));
  EXPECT_EQ(inode(), first) << "same content: not rewritten";
  ASSERT_FALSE(WriteJsonFile(p, ojson{{"k", 1}}));
  auto json = inode();
  EXPECT_NE(json, first);
  ASSERT_FALSE(WriteJsonFile(p, ojson{{"k", 1}}));
  EXPECT_EQ(inode(), json);
  // Same length, other bytes; a prefix; a longer text: each one replaces the file.
  for (std::string next : {"{\n\t\"k\": 2\n}", "{\n\t\"k\"", "{\n\t\"k\": 1\n}\n"}) {
    auto before = inode();
    ASSERT_FALSE(writeFileIfChanged(p, next));
    EXPECT_EQ(readFile(p), next);
    EXPECT_NE(inode(), before) << next;
  }
  // The 0640 came from the first call and has survived each replacement since, including those by
  // WriteJsonFile.
  EXPECT_EQ(modeOf(p), 0640) << "the mode of the existing file stays";
  EXPECT_EQ(writeFileIfChanged(t.path(), "x").message(), "open " + t.path() + ": is a directory");
}

TEST(WriteJsonFile, ThroughALinkReplacesItsTarget) {
  TempDir t;
  std::string real = t / "real.json";
  std::string link = t / "link.json";
  writeFile(real, "{}");
  ::chmod(real.c_str(), 0640);
  // The target is relative, so it has to be resolved against the directory of the link and not the
  // working directory.
  fs::create_symlink("real.json", link);
  ASSERT_FALSE(WriteJsonFile(link, ojson{{"x", true}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(real), "{\n\t\"x\": true\n}");
  EXPECT_EQ(modeOf(real), 0640);
}

TEST(ReadJsonFile, DecodesIntoRecordsMapsAndLists) {
  TempDir t;
  std::string p = t / "r.json";
  writeFile(p, R"({"alias":"a","unknown":5})");
  Conn c{"old", "https://kept", true};
  ASSERT_FALSE(ReadJsonFile(p, c));
  EXPECT_EQ(c.alias, "a");
  EXPECT_EQ(c.serverurl, "https://kept");  // absent keys leave fields as they were
  EXPECT_TRUE(c.is_admin);

  writeFile(p, R"({"b":"2"})");
  // Maps are merged: "a" is absent from the text and stays, while "b" is overwritten.
  std::map<std::string, std::string> m{{"a", "1"}, {"b", "old"}};
  ASSERT_FALSE(ReadJsonFile(p, m));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

  writeFile(p, R"([{"alias":"x"},{"alias":"y"}])");
  // Lists are replaced, unlike maps: three old elements become the two from the text.
  std::vector<Conn> list{{"stale", "", false}, {"stale", "", false}, {"stale", "", false}};
  ASSERT_FALSE(ReadJsonFile(p, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].alias, "y");
}

TEST(ReadJsonFile, Failures) {
  TempDir t;
  ojson j;
  EXPECT_TRUE(ReadJsonFile(t / "missing.json", j));
  // An empty file is not a valid JSON document and counts as an error, not as an empty value.
  writeFile(t / "empty.json", "");
  EXPECT_TRUE(ReadJsonFile(t / "empty.json", j));
  writeFile(t / "bad.json", "{\"a\":");
  EXPECT_TRUE(ReadJsonFile(t / "bad.json", j));
  writeFile(t / "wrong.json", "[1,2]");
  std::map<std::string, int> m;
  EXPECT_TRUE(ReadJsonFile(t / "wrong.json", m)) << "an array does not decode into a map";
}

TEST(CopyFile, CopiesBytesAndCreatesWithDefaultMode) {
  TempDir t;
  // Three MiB with a changing byte pattern, so a copy done in pieces is checked across their
  // borders.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  writeFile(t / "src", data);
  writeFile(t / "dst", std::string(5 << 20, 'x'));  // longer: must be truncated
  ASSERT_FALSE(CopyFile(t / "src", t / "dst"));
  EXPECT_EQ(readFile(t / "dst"), data);
  ASSERT_FALSE(CopyFile(t / "src", t / "fresh"));
  EXPECT_EQ(modeOf(t / "fresh"), 0666 & ~vn::testing::currentUmask());
}

TEST(CopyFile, OntoItselfIsAnErrorAndKeepsTheFile) {
  TempDir t;
  writeFile(t / "f", "precious");
  fs::create_symlink(t / "f", t / "alias");
  ASSERT_EQ(::link((t / "f").c_str(), (t / "hard").c_str()), 0);
  // The four names reach the same file directly, by symlink, by hard link and by an uncleaned
  // path. Comparing path strings would miss some of them, and truncating the destination would
  // then empty the source.
  for (const std::string& dst : {t / "f", t / "alias", t / "hard", t.path() + "/./f"}) {
    SCOPED_TRACE(dst);
    EXPECT_TRUE(CopyFile(t / "f", dst));
    EXPECT_EQ(readFile(t / "f"), "precious");
  }
}

TEST(CopyFile, UnreadableSourceLeavesTheDestinationAlone) {
  TempDir t;
  writeFile(t / "dst", "untouched");
  EXPECT_TRUE(CopyFile(t / "missing", t / "dst"));
  fs::create_directory(t / "dir");
  // A directory can be opened for reading and fails at the first read, so the destination must not
  // be truncated before a read has succeeded.
  EXPECT_TRUE(CopyFile(t / "dir", t / "dst"));
  EXPECT_EQ(readFile(t / "dst"), "untouched");
  EXPECT_TRUE(CopyFile(t / "dst", t / "no/such/dir/f"));
}

// Every errno text starts lower-case, whichever helper reports it.
TEST(FileErrors, NameTheSystemReasonInLowerCase) {
  TempDir t;
  fs::create_directory(t / "dir");
  // The verb tells which step failed: a directory opens for reading and fails on read, but opening
  // it for writing, as two lines below, fails at once.
  EXPECT_EQ(CopyFile(t / "dir", t / "dst").message(), "read " + t / "dir" + ": is a directory");
  EXPECT_EQ(readFileText(t / "missing").error().message(), "open " + t / "missing" + ": no such file or directory");
  EXPECT_EQ(WriteToFile(t / "dir", "x").message(), "open " + t / "dir" + ": is a directory");
}

TEST(WriteToFile, CreatesTruncatesAndWrites) {
  TempDir t;
  ASSERT_FALSE(WriteToFile(t / "f", "a long first text"));
  ASSERT_FALSE(WriteToFile(t / "f", "short"));
  EXPECT_EQ(readFile(t / "f"), "short");
  EXPECT_EQ(modeOf(t / "f"), 0666 & ~vn::testing::currentUmask());
  EXPECT_TRUE(WriteToFile(t / "missing/f", "x"));
}

TEST(WritePrivateFile, AlwaysEndsWithMode0600) {
  TempDir t;
  ASSERT_FALSE(WritePrivateFile(t / "new.key", "k1"));
  EXPECT_EQ(modeOf(t / "new.key"), 0600);
  // An existing file with a wider mode is the case that matters, since a mode passed on creation
  // alone would leave it at 0644.
  writeFile(t / "old.key", "a longer old key");
  ::chmod((t / "old.key").c_str(), 0644);
  ASSERT_FALSE(WritePrivateFile(t / "old.key", "k2"));
  EXPECT_EQ(modeOf(t / "old.key"), 0600);
  EXPECT_EQ(readFile(t / "old.key"), "k2");
}

// Counts the direct entries of a directory, which is how the tests below notice a leftover
// temporary file.
int entriesIn(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFile, TheTargetChangesOnlyOnCommit) {
  TempDir t;
  std::string p = t / "out.bin";
  writeFile(p, "old");
  {
    // The inner block exists to run the destructor of an uncommitted file, which must remove the
    // temporary file.
    auto f = AtomicFile::create(p, kUserFile);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->write("half of the "));
    EXPECT_EQ(readFile(p), "old");
    // The target and the temporary file lie side by side in one directory, which keeps them on one
    // file system as an atomic rename requires.
    EXPECT_EQ(entriesIn(t.path()), 2);
  }  // dropped without a commit
  EXPECT_EQ(readFile(p), "old");
  EXPECT_EQ(entriesIn(t.path()), 1) << "the temporary file was left behind";

  auto f = AtomicFile::create(p, kUserFile);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->write("new "));
  ASSERT_FALSE(f->write("content"));
  ASSERT_FALSE(f->commit());
  EXPECT_EQ(readFile(p), "new content");
  EXPECT_EQ(entriesIn(t.path()), 1);

  fs::create_directory(t / "dir");
  EXPECT_EQ(AtomicFile::create(t / "dir", kUserFile).error().message(), "open " + t / "dir" + ": is a directory");
  // The message names the path the caller gave, not that of the temporary file.
  EXPECT_EQ(AtomicFile::create(t / "no/dir/f", kUserFile).error().message(),
            "open " + t / "no/dir/f" + ": no such file or directory");
}

TEST(AtomicFile, AFailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempDir t;
  std::string p = t / "big";
  writeFile(p, "kept");
  // A file size limit makes the write fail for real (EFBIG instead of the signal).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // write fails with EFBIG instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 4096 bytes exceed the limit of 1024. The result is kept and checked after limit and
  // handler are restored, because an ASSERT that returned earlier would leave both in force for
  // later tests.
  Error e = writeFileAtomic(p, std::string(4096, 'x'), kUserFile);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write " + p + ": file too large");
  EXPECT_EQ(readFile(p), "kept");
  EXPECT_EQ(entriesIn(t.path()), 1) << "the temporary file was left behind";
}

TEST(AtomicFile, ModesAsTheCallerAsks) {
  TempDir t;
  // The umask belongs to the whole process and is put back after the loop. 027 is chosen so that
  // its effect shows: 0666 becomes 0640.
  mode_t saved = ::umask(027);
  // Each row pairs a write mode with the state of the target beforehand. Comparing the rows gives
  // the rule: an existing mode is kept, except by kOwnerOnlyFile, which forces 0600.
  struct Case {
    const char* name;
    WriteMode mode;
    int existing;  // mode of a file already there, or -1
    mode_t want;
  } cases[] = {
      {"plain, new", WriteMode(0666), -1, 0666},  // exactly: the umask is not applied
      {"plain, existing", WriteMode(0600), 0644, 0644},
      {"user file, new", kUserFile, -1, 0640},  // 0666 less the umask 027
      {"user file, existing", kUserFile, 0604, 0604},
      {"owner only, existing", kOwnerOnlyFile, 0644, 0600},
      {"download, existing", kDownloadedFile, 0444, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = t / c.name;
    if (c.existing >= 0) {
      writeFile(p, "x");
      ::chmod(p.c_str(), static_cast<mode_t>(c.existing));
    }
    ASSERT_FALSE(writeFileAtomic(p, "data", c.mode));
    EXPECT_EQ(modeOf(p), c.want);
  }
  ::umask(saved);
}

TEST(AtomicFile, DownloadsReplaceALinkOthersWriteWhereItPoints) {
  TempDir t;
  writeFile(t / "real", "real");
  fs::create_symlink(t / "real", t / "dl");
  fs::create_symlink(t / "real", t / "cfg");
  // With kDownloadedFile the link itself is replaced by a regular file and its old target stays as
  // it was; the default mode, used further down, writes to the target and keeps the link.
  ASSERT_FALSE(writeFileAtomic(t / "dl", "downloaded", kDownloadedFile));
  EXPECT_FALSE(fs::is_symlink(t / "dl"));
  EXPECT_EQ(readFile(t / "dl"), "downloaded");
  EXPECT_EQ(readFile(t / "real"), "real");

  ASSERT_FALSE(writeFileAtomic(t / "cfg", "settings"));
  EXPECT_TRUE(fs::is_symlink(t / "cfg"));
  EXPECT_EQ(readFile(t / "real"), "settings");

  // A secret is never written where a link points.
  EXPECT_EQ(WritePrivateFile(t / "cfg", "key").message(), "open " + t / "cfg" + ": too many levels of symbolic links");
  // The target still holds the text of the previous write, so the refusal came before any change.
  EXPECT_EQ(readFile(t / "real"), "settings");
}

TEST(MkdirAll, MakesEveryMissingParentWithTheCallersMode) {
  TempDir t;
  // A umask of 022 takes nothing from 0750, so the expected modes are exactly those asked for.
  mode_t saved = ::umask(022);
  ASSERT_FALSE(MkdirAll(t / "a/b/c/", 0750));
  EXPECT_EQ(modeOf(t / "a"), 0750);
  EXPECT_EQ(modeOf(t / "a/b/c"), 0750);
  // The 0700 is ignored for a directory that already exists, as the next check shows.
  EXPECT_FALSE(MkdirAll(t / "a/b", 0700)) << "an existing directory is success";
  EXPECT_EQ(modeOf(t / "a/b"), 0750);
  writeFile(t / "f", "x");
  // The error names "f", the component that is in the way, and not the full path that was asked
  // for.
  EXPECT_EQ(MkdirAll(t / "f/sub/deeper", 0750).message(), "mkdir " + t / "f" + ": not a directory");
  ::umask(saved);
}

TEST(RemoveHelpers, FileAndEmptyDirectory) {
  TempDir t;
  // A missing file counts as success here, while RemoveDirIfEmpty below reports a missing
  // directory as an error.
  EXPECT_FALSE(RemoveFileIfExists(t / "missing"));
  writeFile(t / "f", "x");
  EXPECT_FALSE(RemoveFileIfExists(t / "f"));
  EXPECT_FALSE(fs::exists(t / "f"));
  // A check that follows links would take this name for absent and leave the link behind.
  fs::create_symlink(t / "nowhere", t / "dangling");
  EXPECT_FALSE(RemoveFileIfExists(t / "dangling"));
  EXPECT_FALSE(fs::is_symlink(t / "dangling"));

  writeFile(t / "full/f", "x");
  // A directory with content is left alone and still counts as success, so callers cannot tell
  // from the result whether it was removed.
  EXPECT_FALSE(RemoveDirIfEmpty(t / "full"));
  EXPECT_TRUE(fs::exists(t / "full/f"));
  fs::create_directory(t / "empty");
  EXPECT_FALSE(RemoveDirIfEmpty(t / "empty"));
  EXPECT_FALSE(fs::exists(t / "empty"));
  Error e = RemoveDirIfEmpty(t / "missing");
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("missing"), std::string::npos);
}

TEST(CreateDirIfNotExists, PlainAndRecreate) {
  TempDir t;
  writeFile(t / "file", "keep");
  // Any existing path is enough when recreate is off: a plain file gives success and is not
  // touched.
  EXPECT_FALSE(CreateDirIfNotExists(t / "file", false));
  EXPECT_EQ(readFile(t / "file"), "keep");

  ASSERT_FALSE(CreateDirIfNotExists(t / "a/b/c", false));
  EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
  EXPECT_EQ(modeOf(t / "a/b"), 0755 & ~vn::testing::currentUmask());

  writeFile(t / "full/sub/f", "x");
  // With the second argument true, an existing tree is removed with its content and an empty
  // directory takes its place.
  ASSERT_FALSE(CreateDirIfNotExists(t / "full", true));
  EXPECT_TRUE(fs::is_directory(t / "full"));
  EXPECT_TRUE(fs::is_empty(t / "full"));

  EXPECT_TRUE(CreateDirIfNotExists(t / "file/sub", false)) << "a file is in the way";
}

TEST(IsDirectory, FollowsLinks) {
  TempDir t;
  fs::create_directory(t / "d");
  fs::create_directory_symlink(t / "d", t / "ld");
  writeFile(t / "f", "");
  EXPECT_TRUE(*IsDirectory(t / "d"));
  EXPECT_TRUE(*IsDirectory(t / "ld"));
  EXPECT_FALSE(*IsDirectory(t / "f"));
  // A missing path gives an error instead of false, so the result must be tested before it is
  // dereferenced.
  EXPECT_FALSE(IsDirectory(t / "missing").has_value());
}

TEST(SanitizePath, HomeWorkingDirectoryAndCleaning) {
  TempDir t;
  ::setenv("HOME", t.path().c_str(), 1);
  EXPECT_EQ(*SanitizePath("~"), t.path());
  EXPECT_EQ(*SanitizePath("~/"), t.path());
  // The double slash collapses, "b/.." cancels out and the final slash goes, leaving a/c below the
  // home directory.
  EXPECT_EQ(*SanitizePath("~/a//b/../c/"), t.path() + "/a/c");
  EXPECT_EQ(SanitizePath("~ann/x").error().message(), "cannot expand user-specific home dir");
  EXPECT_EQ(*SanitizePath("/x/./y/.."), "/x");

  auto cwd = fs::current_path();
  fs::current_path(t.path());
  auto rel = SanitizePath("sub/../f");
  auto dot = SanitizePath("");
  // The working directory is restored before the checks. They compare with the canonical path,
  // because the system reports the working directory with links resolved while the temporary path
  // may contain some.
  fs::current_path(cwd);
  EXPECT_EQ(*rel, fs::canonical(t.path()).string() + "/f");
  EXPECT_EQ(*dot, fs::canonical(t.path()).string());
}

// cleanPath works on the text alone. In "a/../.." the first ".." cancels a and the second remains;
// in "/../x" there is nothing above the root, so the ".." is dropped. An empty result becomes ".",
// and "~" is an ordinary name here.
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"//a//b", "/a/b"},
      {"/a/b/./c/../d", "/a/b/d"},
      {"/../x", "/x"},
      {"../../x", "../../x"},
      {"a/../..", ".."},
      {"./", "."},
      {"~/", "~"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(FindAllFilesAndDirsRecursively, LexicalDepthFirstWithoutFollowingLinks) {
  TempDir t;
  std::string root = t / "root";
  writeFile(root + "/b/z.txt", "");
  writeFile(root + "/b/a.txt", "");
  writeFile(root + "/a.txt", "");
  writeFile(root + "/B", "");
  fs::create_directory(root + "/c");
  fs::create_directory_symlink(root + "/b", root + "/link-to-b");
  // The root is passed with a final slash. It is listed exactly as given, yet the paths below it
  // have a single slash.
  auto [tree, err] = FindAllFilesAndDirsRecursively(root + "/");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree["dirs"], (std::vector<std::string>{root + "/", root + "/b", root + "/c"}));
  // Names sort by byte value, so "B" comes before "a.txt". The children of b follow in its place,
  // and the link to a directory is listed as a file and not entered.
  EXPECT_EQ(tree["files"], (std::vector<std::string>{root + "/B", root + "/a.txt", root + "/b/a.txt", root + "/b/z.txt",
                                                     root + "/link-to-b"}));
}

TEST(FindAllFilesAndDirsRecursively, MissingRootGivesTheErrorAndBothKeys) {
  TempDir t;
  auto [tree, err] = FindAllFilesAndDirsRecursively(t / "missing");
  EXPECT_TRUE(err);
  // The size is asserted first because operator[] would add a missing key and hide its absence.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree["dirs"].empty());
  EXPECT_TRUE(tree["files"].empty());
}

}  // namespace
}  // namespace vn::utils
