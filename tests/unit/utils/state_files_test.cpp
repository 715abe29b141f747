// The helpers behind the program's own files: reading them without ever blocking, the lock of a
// read-modify-write, plain file names, and the clean-up of a killed writer's temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tmpdir.h"
#include "utils/files.h"

namespace vn::utils {
namespace {

using vn::testing::readFile;
using vn::testing::TempDir;
using vn::testing::writeFile;
using namespace std::chrono_literals;

TEST(ReadStateFile, RegularFilesOnlyAndNeverBlocks) {
  TempDir d;
  writeFile(d / "ok.json", "[1]");
  auto ok = readStateFile(d / "ok.json");
  // The error text is streamed so that a failed open tells its cause.
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "[1]");

  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  auto fifo = readStateFile(d / "fifo");  // a blocking open would never return: no writer
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "open " + (d / "fifo") + ": not a regular file");

  // Opening a directory for reading succeeds on POSIX systems, so only a check of the file type
  // can give this message.
  auto dir = readStateFile(d.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "open " + d.path() + ": not a regular file");
  EXPECT_FALSE(readStateFile(d / "missing"));
}

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  TempDir d;
  const std::string path = d / "f.lock";
  std::atomic<bool> second{false};
  // Declared outside the block because the thread must outlive the first lock. Joining it inside
  // the block would wait for ever: the thread waits for the lock, and the lock is released at the
  // closing brace.
  std::thread t;
  {
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first) << first.error().message();
    t = std::thread([&] {
      auto l = FileLock::acquire(path);  // another open file description: flock makes it wait
      second = l.has_value();
    });
    // Gives the thread time to reach its own acquire while the first lock is still held.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second.load()) << "taken while the first holder still has it";
  }
  // The first lock is gone here, so the waiting acquire gets through and the thread can end.
  t.join();
  EXPECT_TRUE(second.load());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << "the lock file stays";
  // The mask keeps the permission bits and drops the file type: the lock file is for its owner
  // alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A lock path that is a pipe is refused with the same message as a state file.
  ASSERT_EQ(::mkfifo((d / "fifo.lock").c_str(), 0600), 0);
  auto bad = FileLock::acquire(d / "fifo.lock");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "open " + (d / "fifo.lock") + ": not a regular file");
}

TEST(IsPlainFileName, Table) {
  // Only the exact names "." and ".." are refused for their dots, so "..." is plain. Control
  // characters are refused in their UTF-8 form too: the bytes c2 9b are U+009B. The name with a
  // zero byte needs its explicit length of 3, or it would end after "a".
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"default", true},
      {"my-prod_2.0", true},
      {"été", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"../x", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"esc\x1b", false},
      {"del\x7f", false},
      {"c1\xc2\x9b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
}

TEST(WriteFileAtomic, RemovesStaleTemporariesOfItsTargetOnly) {
  TempDir d;
  const std::string target = d / "conn.json";
  writeFile(target, "old");
  // A temporary name is a dot, the target's name, ".tmp-" and six characters. "aB3dE9" has six,
  // while "toolong1" has eight and so does not count as one.
  const std::string stale = d / ".conn.json.tmp-aB3dE9";
  const std::string live = d / ".conn.json.tmp-Zz99Yy";
  const std::string otherTarget = d / ".other.json.tmp-aB3dE9";
  const std::string notOurs = d / ".conn.json.tmp-toolong1";
  for (const auto& p : {stale, live, otherTarget, notOurs}) writeFile(p, "tokens");
  // The temporary file of a writer still at work is locked by that writer.
  int held = ::open(live.c_str(), O_RDONLY);
  // flock belongs to the open file description, so this lock also holds off another open of the
  // file in the same process.
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The result is an error value, false when the write succeeded. The clean-up happens during this
  // same call.
  ASSERT_FALSE(writeFileAtomic(target, "new"));
  EXPECT_EQ(readFile(target), "new");
  // Of the four files only this one has the right target, the right length and no lock holder.
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(otherTarget));
  EXPECT_TRUE(std::filesystem::exists(notOurs));
  ::close(held);
}

}  // namespace
}  // namespace vn::utils
