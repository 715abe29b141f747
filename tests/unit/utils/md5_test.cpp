/*
 * Checks the MD5 helpers against known digests and then against each other: file results are
 * compared with CalculateMd5SumOnString on the same bytes. With trimming on, the file digest must
 * equal that of the text without the Unicode white space at both ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tmpdir.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace vn::utils {
namespace {

using vn::testing::TempDir;
using vn::testing::writeFile;

TEST(Md5, KnownDigests) {
  EXPECT_EQ(CalculateMd5SumOnString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CalculateMd5SumOnString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CalculateMd5SumOnString("abc\n"), "0bee89b07a248e27c83fc3d5951213c1");
  // The explicit length of 3 keeps the zero byte in the string. The next check would fail if
  // hashing stopped there.
  EXPECT_EQ(CalculateMd5SumOnString(std::string("a\0b", 3)), CalculateMd5SumOnString(std::string("a\0b", 3)));
  EXPECT_NE(CalculateMd5SumOnString(std::string("a\0b", 3)), CalculateMd5SumOnString("a"));
}

TEST(Md5, FileWithAndWithoutTrim) {
  TempDir t;
  struct Case {
    std::string content;
    std::string trimmed;
  };
  // In the last row the three-byte U+3000 starts at offset 65535, so it straddles offset 65536.
  // The "\xff" row shows that an invalid byte is kept, not trimmed.
  const Case cases[] = {
      {"abc\n", "abc"},
      {" \t\r\nabc def\r\n\n", "abc def"},
      {"\u3000\u00a0abc\u2028", "abc"},
      {"\n\n \n", ""},
      {"", ""},
      {"\xff\n", "\xff"},
      {std::string(100000, ' ') + "x" + std::string(70000, '\n'), "x"},            // white space past a read window
      {std::string(65535, ' ') + "\u3000y\u3000" + std::string(65534, ' '), "y"},  // a character across a window edge
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string p = t / ("f" + std::to_string(i));
    writeFile(p, cases[i].content);
    auto plain = CalculateMd5SumOnFile(p, false);
    auto trimmed = CalculateMd5SumOnFile(p, true);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(*plain, CalculateMd5SumOnString(cases[i].content));
    EXPECT_EQ(*trimmed, CalculateMd5SumOnString(cases[i].trimmed));
    EXPECT_EQ(*trimmed, CalculateMd5SumOnString(trimUnicodeSpace(cases[i].content)));
  }
}

TEST(Md5, LargeFileMatchesTheWholeContent) {
  TempDir t;
  std::string data(5 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
  writeFile(t / "big", data);
  EXPECT_EQ(*CalculateMd5SumOnFile(t / "big", false), CalculateMd5SumOnString(data));
}

TEST(Md5, PipesAreReadWhole) {
  TempDir t;
  std::string fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread. A
  // pipe cannot be rewound, so the trimmed digest must come from one pass.
  std::thread writer([&] { writeFile(fifo, "  piped\n"); });
  auto d = CalculateMd5SumOnFile(fifo, true);
  writer.join();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, CalculateMd5SumOnString("piped"));
}

TEST(Md5, UnreadableFileGivesAnError) {
  TempDir t;
  EXPECT_FALSE(CalculateMd5SumOnFile(t / "missing", false).has_value());
  EXPECT_FALSE(CalculateMd5SumOnFile(t.path(), true).has_value());
}

}  // namespace
}  // namespace vn::utils
