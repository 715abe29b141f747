// The .gitignore matcher, checked against git itself: for each table row a scratch repository
// holds the .gitignore and the files, and the files `git ls-files --others --exclude-standard`
// keeps must be exactly those the matcher keeps (and those the row expects).
#include "cmd/local/gitignore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "utils/run.h"

namespace vn::cmd {
namespace {

namespace fs = std::filesystem;

// A temporary directory that lives as long as the object; the destructor removes it with all it
// holds.
struct Scratch {
  std::string dir;
  Scratch() {
    // A writable array, not a string literal, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vn-gitignore-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
  void write(const std::string& rel, const std::string& text) const {
    // Creates the parents first, so a row can name "sub/deep/x.orig" without listing its
    // directories.
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    // Binary mode keeps the CRLF and byte-order mark of the rows as they are. The stream is a
    // temporary, closed at the end of the statement, so the content is on disk before git reads
    // it.
    std::ofstream(dir + "/" + rel, std::ios::binary) << text;
  }
};

// What git keeps of the files (relative paths), with the .gitignore in place.
std::set<std::string> keptByGit(const std::string& ignore, const std::vector<std::string>& files) {
  Scratch s;
  s.write(".gitignore", ignore);
  for (const auto& f : files) s.write(f, "x\n");
  // ls-files works only inside a repository. Nothing is added to the index, so every file counts
  // as untracked and --others lists it unless it is ignored.
  auto init = utils::RunCmdInDirectory(s.dir, "git", {"init", "-q"});
  EXPECT_FALSE(init.err) << init.output;
  // --exclude-standard also reads the user's global ignore file, so that is pointed at /dev/null
  // to leave the row's patterns in charge. With -z the names come unquoted and end in a NUL, which
  // keeps a name such as "kept " exact.
  auto ls = utils::RunCmdInDirectory(s.dir, "git",
                                     {"-c", "core.excludesFile=/dev/null", "-c", "core.quotePath=false", "ls-files",
                                      "-z", "--others", "--exclude-standard"});
  EXPECT_FALSE(ls.err) << ls.output;
  std::set<std::string> kept;
  std::stringstream in(ls.output);
  // Splits at the NULs. The .gitignore is itself an untracked file, so git lists it although no
  // row does, and it is left out.
  for (std::string line; std::getline(in, line, '\0');)
    if (line != ".gitignore") kept.insert(line);
  return kept;
}

// Asks about files only, never about their directories. For "logs/" and "logs/l.txt" the matcher
// has to find the excluded parent from the path itself.
std::set<std::string> keptByUs(const std::string& ignore, const std::vector<std::string>& files) {
  auto g = GitIgnore::compile(ignore);
  EXPECT_TRUE(g) << g.error().message();
  std::set<std::string> kept;
  // ASSERT macros cannot be used in a function that returns a value, so a failed compile is
  // recorded above and an empty set is returned.
  if (!g) return kept;
  for (const auto& f : files)
    if (!g->ignored(f, false)) kept.insert(f);
  return kept;
}

struct Row {
  const char* name;
  std::string ignore;
  std::vector<std::string> files;
  std::set<std::string> kept;
};

TEST(GitIgnore, KeepsWhatGitKeeps) {
  const std::vector<Row> rows = {
      {"basename patterns match at any depth, anchored ones only at the top",
       "*.orig\n/build\nlogs/\n",
       {"a.spec", "a.spec.orig", "sub/deep/x.orig", "build/out.o", "sub/build/keep.c", "logs/l.txt", "sub/logs/l.txt",
        "buildx"},
       {"a.spec", "sub/build/keep.c", "buildx"}},
      {"a slash in the middle anchors the pattern; * stays inside one element",
       "docs/*.md\n",
       {"docs/a.md", "docs/sub/b.md", "x/docs/a.md", "docs/a.txt"},
       {"docs/sub/b.md", "x/docs/a.md", "docs/a.txt"}},
      {"negation re-includes a file, never one below an excluded directory",
       "*.md\n!keep.md\nout/\n!out/keep.txt\ncache/*\n!cache/keep.txt\n",
       {"a.md", "keep.md", "sub/keep.md", "out/keep.txt", "out/x.txt", "cache/keep.txt", "cache/x.txt"},
       {"keep.md", "sub/keep.md", "cache/keep.txt"}},
      {"** leading, trailing and in the middle",
       "**/deep/*.log\nout/**\na/**/b.txt\n**/tmp\n",
       {"deep/z.log", "q/r/deep/z.log", "deep/z.txt", "out/a/b", "out.txt", "a/b.txt", "a/x/y/b.txt", "xa/b.txt",
        "tmp/1", "s/tmp/2", "tmpx"},
       {"deep/z.txt", "out.txt", "xa/b.txt", "tmpx"}},
      {"?, sets, ranges, classes and negated sets",
       "tmp?\n[abc].txt\n[!x-z]y.c\n[[:digit:]]n\n[]]r\n",
       {"tmp1", "tmpab", "tmp", "a.txt", "d.txt", "ay.c", "xy.c", "7n", "xn", "]r", "r"},
       {"tmpab", "tmp", "d.txt", "xy.c", "xn", "r"}},
      {"comments, escapes, trailing blanks, CRLF and a byte-order mark",
       "\xEF\xBB\xBF"
       "first\n# comment\n\\#hash\n\\!bang\nspaced   \nkept\\ \ncrlf\r\n\n   \n",
       {"first", "# comment", "#hash", "!bang", "spaced", "kept ", "kept", "crlf", "other"},
       {"# comment", "kept", "other"}},
      {"paths naming directories above the package match nothing outside it",
       "/home/u\n/tmp\n/home/u/pkgs/prj/pkg/\n",
       {"home/u/x", "home/v", "tmp/a", "sub/tmp/a", "spec"},
       {"home/v", "sub/tmp/a", "spec"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Git's answer is compared twice: with the matcher, and with the row's own list, so a wrong
    // expectation is told apart from a wrong matcher.
    auto git = keptByGit(r.ignore, r.files);
    EXPECT_EQ(keptByUs(r.ignore, r.files), git);
    EXPECT_EQ(git, r.kept) << "the table row itself disagrees with git";
  }
}

TEST(GitIgnore, DirectoryPatternsNeedADirectory) {
  auto g = GitIgnore::compile("build/\n");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->ignored("build", true));
  EXPECT_FALSE(g->ignored("build", false));  // a file named build
  // The path is a file, but its parent "build" can only be a directory, so the pattern applies to
  // that part.
  EXPECT_TRUE(g->ignored("a/build/x", false));
  EXPECT_TRUE(GitIgnore().empty());
  EXPECT_FALSE(GitIgnore().ignored("anything", false));
}

TEST(GitIgnore, APatternGitCouldNeverMatchMakesTheWholeFileAnError) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines are counted from 1, and valid lines before the bad one do not save the result. The
  // second text has no final newline, so its last line has to be checked too.
  const Case cases[] = {
      {"ok\n[abc\n", "line 2: unterminated \"[\" in the pattern \"[abc\""},
      {"*.o\nfoo\\", "line 2: a trailing \"\\\" escapes nothing in the pattern \"foo\\\""},
      {"[[:nope:]]x\n", "line 1: unknown character class in the pattern \"[[:nope:]]x\""},
  };
  for (const auto& c : cases) {
    auto g = GitIgnore::compile(c.text);
    ASSERT_FALSE(g) << c.text;
    EXPECT_EQ(g.error().message(), c.error);
  }
  Scratch s;
  // A path that cannot be read as a file is an error, not a matcher without patterns; the same
  // holds for a missing one.
  EXPECT_FALSE(GitIgnore::compileFile(s.dir));  // a directory
  EXPECT_FALSE(GitIgnore::compileFile(s.dir + "/none"));
}

}  // namespace
}  // namespace vn::cmd
