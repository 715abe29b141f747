// The owner test of the mount check: the start of an `ls -al` line must show a file owned by
// devel, with or without the security-context dot.
#include "cmd/local/setup.h"

#include <gtest/gtest.h>

namespace vn::cmd {
namespace {

TEST(SetupOwner, TheLsLineMustShowDevelAsOwner) {
  const std::pair<const char*, bool> cases[] = {
      {"-rw-r--r-- 1 devel devel 0 Dec 26 19:00 /x/f", true},
      {"-rw-r--r--. 1 devel devel 0 Dec 26 19:00 /x/f", true},
      {"drwxr-xr-x 12 devel users 4096 Dec 26 19:00 /x", true},
      {"-rw-r--r-- 1 root devel 0 Dec 26 19:00 /x/f", false},
      {"-rw-r--r-- 1 developer devel 0 Dec 26 19:00 /x/f", false},
      {"-rw-r--r--+ 1 devel devel 0 Dec 26 19:00 /x/f", false},
      {"ls: cannot access '/x/f': No such file or directory", false},
      {" -rw-r--r-- 1 devel devel 0 Dec 26 19:00 /x/f", false},
      {"", false},
  };
  for (auto [line, want] : cases) EXPECT_EQ(ownedByDevel(line), want) << line;
}

}  // namespace
}  // namespace vn::cmd
