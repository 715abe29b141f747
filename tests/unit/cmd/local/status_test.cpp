// Tracked files of a real fixture tree, md5sum.json as bytes on disk, and the status engine's
// lists and printed lines.
#include <gtest/gtest.h>

#include "cmd/local/workspace.h"
#include "local_support.h"
#include "utils/md5.h"

namespace vn::cmd {
namespace {

namespace fs = std::filesystem;

using testing::readAll;

// What a gitpkg directory holds after a fetch and a local build: packaging files, the
// workspace, the tool's leftovers and files the .gitignore names.
class Tracked : public testing::LocalTest {
 protected:
  // Each file holds its own relative name and a newline. Several names are near misses:
  // src/build/keep.c must survive the rule "/build", which is anchored at the top, and
  // sub/.vn-cli/notes must survive although the top-level .vn-cli is left out.
  void makeTree(const std::string& gitpkg, const std::string& gitignore) {
    for (const char* f :
         {"hello.spec", "patches/fix.patch", "patches/deep/more.patch", "src/build/keep.c", ".velnora/ci.yml",
          "sub/.vn-cli/notes", "hello.spec.orig", "patches/old.orig", "build/out.o", "results_hello/logs/build.log",
          "results_hello/rpms/x.rpm", ".zorvik/mock.cfg", "gitsources/a.c", "gitsource-x", ".velnora/autogen::gen",
          ".vn-cli/md5sum.json", ".vn-cli/local_build_config.json"})
      testing::writeAll(gitpkg + "/" + f, std::string(f) + "\n");
    testing::writeAll(gitpkg + "/.gitignore", gitignore);
  }
  // Runs the two steps in order, listing and then filtering, and returns paths relative to the
  // package. A failed listing is recorded as a test failure and goes on with an empty list, so the
  // failed result is not dereferenced.
  std::vector<std::string> tracked(const std::string& gitpkg) {
    auto l = getLocalGitpkgsFileOrDirsList(gitpkg, true);
    EXPECT_TRUE(l) << l.error().message();
    std::vector<std::string> rel;
    // The extra 1 drops the slash after the root, so gitpkg must not end in one: for "/r/hello" (8
    // characters) the path "/r/hello/hello.spec" is cut at 9 and gives "hello.spec".
    for (const auto& p : filterNonGitpkgsFiles(l ? l->files : std::vector<std::string>{}, gitpkg))
      rel.push_back(p.substr(gitpkg.size() + 1));
    return rel;
  }
};

TEST_F(Tracked, FixtureTreeGivesTheTrackedFiles) {
  // The comparison covers order as well: names come in byte order, with the dot files first.
  const std::vector<std::string> base = {
      ".gitignore",        ".velnora/ci.yml",  "hello.spec",       "patches/deep/more.patch",
      "patches/fix.patch", "src/build/keep.c", "sub/.vn-cli/notes"};
  // These are the names of base plus build/out.o, hello.spec.orig and patches/old.orig, which the
  // .gitignore rules hide. The other leftovers, such as results_hello and gitsources, are absent
  // from both lists, so they are dropped without any rule.
  const std::vector<std::string> noRules = {".gitignore",        ".velnora/ci.yml",  "build/out.o",
                                            "hello.spec",        "hello.spec.orig",  "patches/deep/more.patch",
                                            "patches/fix.patch", "patches/old.orig", "src/build/keep.c",
                                            "sub/.vn-cli/notes"};

  struct Row {
    const char* name;
    std::string gitpkg;
    std::string gitignore;
    std::vector<std::string> want;
  };
  const std::string plain = path("pkgs/alpha/hello");
  // Here a parent of the package starts with ".vn-cli". A filter that looked at the absolute path
  // instead of the part below the package would hide every file.
  const std::string underWork = path(".vn-cli-work/pkgs/alpha/hello");
  // In the third row the added patterns name the package itself or directories above it. They
  // would match if rules were applied to absolute paths; applied to paths below the package they
  // match nothing, so the result stays base.
  const Row rows[] = {
      {"ignore rules and leftovers", plain, "*.orig\n/build\n", base},
      {"a root below a .vn-cli-... directory hides nothing", underWork, "*.orig\n/build\n", base},
      {"lines naming directories above the package hide nothing", plain,
       "*.orig\n/build\n" + path("pkgs") + "\n" + path("pkgs/alpha/hello") + "/\n" + testing::testHome() + "\n" +
           path("pkgs/alpha") + "/**\nalpha/\n",
       base},
      {"an unusable .gitignore leaves no rules", plain, "*.orig\n/build\n[oops\n", noRules},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Three of the rows use the same directory, so each row starts from an empty one.
    fs::remove_all(r.gitpkg);
    makeTree(r.gitpkg, r.gitignore);
    captureLog();
    EXPECT_EQ(tracked(r.gitpkg), r.want);
    std::string log = logText();
    // The last row alone expects noRules, and the comparison below works both ways: that row must
    // log the error, and the rows with a usable .gitignore must not.
    bool broken = r.want == noRules;
    EXPECT_EQ(log.find("error when creating ignore object from " + r.gitpkg + "/.gitignore") != std::string::npos,
              broken)
        << log;
  }

  // Directories: parents first, neither the gitpkg directory nor its workspace.
  auto l = getLocalGitpkgsFileOrDirsList(plain, false);
  // plain still holds the tree of the last row here, with its unusable .gitignore.
  ASSERT_TRUE(l);
  std::vector<std::string> dirs;
  for (const auto& d : l->dirs) dirs.push_back(d.substr(plain.size() + 1));
  // build and results_hello appear although their files can be filtered out above: this list has
  // not gone through filterNonGitpkgsFiles.
  EXPECT_EQ(dirs, (std::vector<std::string>{".velnora", ".zorvik", "build", "gitsources", "patches", "patches/deep",
                                            "results_hello", "results_hello/logs", "results_hello/rpms", "src",
                                            "src/build", "sub", "sub/.vn-cli"}));
}

// Gives each test a package of eight files whose content is "content of " plus the name, so a test
// can work out the expected digests itself. md5sum.json does not exist until a test creates it.
class Status : public testing::LocalTest {
 protected:
  void SetUp() override {
    LocalTest::SetUp();
    gitpkg = path("pkgs/prj/pkg");
    for (const char* f : {"a.spec", "B.patch", "keep.txt", "gone.txt", "nl.txt", "nbsp.txt", "ls.txt", "sub/x.c"})
      write(std::string("pkgs/prj/pkg/") + f, std::string("content of ") + f);
    fs::create_directories(gitpkg + "/.vn-cli");
    sums = gitpkg + "/.vn-cli/md5sum.json";
  }
  // Prints its findings and treats a missing md5sum.json as an error; tests that need other
  // behaviour call checkGitpkgsStatus directly.
  Result<GitpkgStatus> status() { return checkGitpkgsStatus(gitpkg, true, false); }
  std::string gitpkg, sums;
};

TEST_F(Status, ChecksumFileIsSortedTabIndentedAnd0600) {
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success. The empty
  // path list asks for the whole tree.
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {}));
  // md5 of the trimmed content, keys in byte order (upper case first).
  auto md5 = [](const std::string& s) { return utils::CalculateMd5SumOnString(s); };
  std::string want = "{\n";
  const char* keys[] = {"B.patch", "a.spec", "gone.txt", "keep.txt", "ls.txt", "nbsp.txt", "nl.txt", "sub/x.c"};
  for (const char* k : keys) {
    want += "\t\"" + std::string(k) + "\": \"" + md5(std::string("content of ") + k) + "\"";
    // The last key takes no comma, and no newline follows the closing brace; the comparison is
    // byte for byte.
    want += std::string(k) == "sub/x.c" ? "\n" : ",\n";
  }
  want += "}";
  EXPECT_EQ(readAll(sums), want);
  EXPECT_EQ(testing::modeOf(sums), 0600u);
}

TEST_F(Status, ReportsDeletedModifiedAddedAndIgnoresWhiteSpaceAtTheEnds) {
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {}));
  auto clean = status();
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_TRUE(clean->clean);
  // printed() has to hand out each text once: the comparison after the second status run does not
  // expect this line again.
  EXPECT_EQ(printed(), "\x1b[0032m    local working directory clean, no changes detected\n\x1b[0000m");

  fs::remove(gitpkg + "/gone.txt");
  write("pkgs/prj/pkg/a.spec", "content of a.spec, changed");
  write("pkgs/prj/pkg/nl.txt", "content of nl.txt\n\n");
  // C2 A0 is the UTF-8 form of the no-break space. A trim that knew ASCII blanks alone would leave
  // it in place, the digest would differ and the file would be listed as modified.
  write("pkgs/prj/pkg/nbsp.txt", "\xC2\xA0 content of nbsp.txt\xC2\xA0");
  // E2 80 A8 is U+2028, the line separator, which has to be trimmed too.
  write("pkgs/prj/pkg/ls.txt", "content of ls.txt\xE2\x80\xA8");
  write("pkgs/prj/pkg/new/z.txt");
  write("pkgs/prj/pkg/added.txt");
  write("pkgs/prj/pkg/results_pkg/out.log");  // never tracked

  auto got = status();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->clean);
  EXPECT_EQ(got->deleted, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(got->modified, std::vector<std::string>{"a.spec"});
  EXPECT_EQ(got->added, (std::vector<std::string>{"added.txt", "new/z.txt"}));
  // Modified files are printed first, then deleted, then added. Blanks pad each label to ten
  // columns, and the colour reset comes after the newline.
  EXPECT_EQ(printed(),
            "\x1b[0031m    modified: a.spec\n\x1b[0000m"
            "\x1b[0031m    deleted:  gone.txt\n\x1b[0000m"
            "\x1b[0031m    added:    added.txt\n\x1b[0000m"
            "\x1b[0031m    added:    new/z.txt\n\x1b[0000m");

  // Without printing: the same lists and no output.
  auto quiet = checkGitpkgsStatus(gitpkg, false, false);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->added.size(), 2u);
  EXPECT_EQ(printed(), "");
}

TEST_F(Status, MissingChecksumFile) {
  // With the last argument true, a missing md5sum.json counts as clean, and the eight files
  // without an entry are not reported as added.
  auto clean = checkGitpkgsStatus(gitpkg, false, true);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->clean);
  EXPECT_TRUE(clean->added.empty());
  EXPECT_EQ(checkGitpkgsStatus(gitpkg, true, false).error().message(), "no md5sum file found for this application");
  EXPECT_EQ(printed(), "");
}

TEST_F(Status, BrokenInputsStopWithoutRewritingAnything) {
  struct Row {
    const char* name;
    std::string sumsText;  // md5sum.json as found
    bool danglingLink;
    // Each inner list is one update call that must fail. The empty list, a rebuild from the tree,
    // stands in the last row because a rebuild also has to read the dangling link.
    std::vector<std::vector<std::string>> failingUpdates;
  };
  const Row rows[] = {
      {"corrupt md5sum.json", "{\"a.spec\": ", false, {{"a.spec"}}},
      {"a digest that is not a text", "{\"a.spec\": 5}", false, {{"a.spec"}}},
      {"an entry outside the package", "{\"../../etc/passwd\": \"x\"}", false, {{"a.spec"}}},
      // A dangling link is a tracked file that no one can read, root included.
      {"a tracked file that cannot be read", "{\"link\": \"x\"}", true, {{"link"}, {}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the link itself and does nothing when there is none; create_symlink would fail on an
    // existing name.
    fs::remove(gitpkg + "/link");
    if (r.danglingLink) fs::create_symlink(gitpkg + "/no-such-target", gitpkg + "/link");
    testing::writeAll(sums, r.sumsText);
    EXPECT_TRUE(status().error());
    for (const auto& paths : r.failingUpdates) EXPECT_TRUE(updateOrCreateMD5SumFile(gitpkg, paths)) << paths.size();
    // Checked after the status run and all updates, so a failing call that truncated or partly
    // rewrote the file would show here.
    EXPECT_EQ(readAll(sums), r.sumsText);
    EXPECT_EQ(printed(), "");
  }
}

TEST_F(Status, UpdatingGivenPathsChangesOnlyTheirEntries) {
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {}));
  auto entries = [&] {
    // ordered_json keeps the keys in file order, so comparing two of these values compares the
    // order of the entries too.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(readAll(sums));
    return j;
  };
  const auto before = entries();

  // One given path whose file was deleted: only that entry goes.
  fs::remove(gitpkg + "/gone.txt");
  // This file now differs from its entry, but it is not passed below. An update that rescanned the
  // tree would change its digest and break the comparison with expected.
  write("pkgs/prj/pkg/keep.txt", "changed but not given");
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {"gone.txt"}));
  auto after = entries();
  auto expected = before;
  expected.erase("gone.txt");
  EXPECT_EQ(after, expected);

  // A given path that changed gets its new digest; a new given file gets an entry.
  write("pkgs/prj/pkg/fresh.txt", "fresh");
  // "./keep.txt" must end up under the key "keep.txt"; a second entry spelled with "./" would make
  // the size check below fail.
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {"./keep.txt", "fresh.txt"}));
  after = entries();
  // On a non-const object a missing key is inserted as null, which then differs from the digest,
  // so a missing entry fails here as well.
  EXPECT_EQ(after["keep.txt"], utils::CalculateMd5SumOnString("changed but not given"));
  EXPECT_EQ(after["fresh.txt"], utils::CalculateMd5SumOnString("fresh"));
  EXPECT_EQ(after["a.spec"], before["a.spec"]);
  EXPECT_EQ(after.size(), before.size());  // gone.txt out, fresh.txt in

  // No paths: rebuilt from the tree, an entry of a file gone by hand included.
  testing::writeAll(sums, "{\"stale.txt\": \"0\"}");
  ASSERT_FALSE(updateOrCreateMD5SumFile(gitpkg, {}));
  after = entries();
  EXPECT_FALSE(after.contains("stale.txt"));
  EXPECT_TRUE(after.contains("fresh.txt"));
  // The rebuild took in the edited keep.txt and the new fresh.txt, so nothing differs any more.
  auto st = checkGitpkgsStatus(gitpkg, false, false);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->clean);
}

}  // namespace
}  // namespace vn::cmd
