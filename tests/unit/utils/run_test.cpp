/*
 * Runs small shell commands through RunCmdInDirectory and checks the two things it hands back: the
 * captured output text and an error. The tests go from a normal non-zero exit, through the
 * directory and the arguments, to programs that cannot start and one that a signal ends. An error
 * that is false means exit status zero.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tmpdir.h"
#include "utils/run.h"

namespace vn::utils {
namespace {

using vn::testing::TempDir;

TEST(RunCmdInDirectory, BothOutputsAndTheExitStatus) {
  // The three lines alternate between the two streams, so the expected text holds only if both go
  // into one output in the order written.
  auto r = RunCmdInDirectory("/", "sh", {"-c", "echo to-out; echo to-err >&2; echo again; exit 2"});
  EXPECT_EQ(r.output, "to-out\nto-err\nagain\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "exit status 2");
}

TEST(RunCmdInDirectory, DirectoryArgumentsAndEmptyInput) {
  TempDir t;
  auto canonical = std::filesystem::canonical(t.path()).string();
  // The second "sh" becomes $0, which leaves three arguments: "a b", an empty one and a literal
  // $HOME that no shell expands. cat returns only because its input is at end of file.
  auto r = RunCmdInDirectory(t.path(), "sh", {"-c", "pwd; printf '%s|' \"$@\"; cat", "sh", "a b", "", "$HOME"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, canonical + "\na b||$HOME|");
}

TEST(RunCmdInDirectory, ProgramPathsAndStartFailures) {
  TempDir t;
  vn::testing::writeFile(t / "script.sh", "#!/bin/sh\necho from-script\n");
  std::filesystem::permissions(t / "script.sh", std::filesystem::perms::owner_all);
  auto r = RunCmdInDirectory(t.path(), "./script.sh", {});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "from-script\n");

  r = RunCmdInDirectory(t.path(), "no-such-program-vn", {});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("no-such-program-vn"), std::string::npos);

  r = RunCmdInDirectory(t / "missing", "true", {});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("chdir"), std::string::npos) << r.err.message();
}

TEST(RunCmdInDirectory, KilledBySignal) {
  // $$ is the shell's own process id, so it ends by SIGTERM and has no exit status to report.
  auto r = RunCmdInDirectory("/", "sh", {"-c", "echo before; kill -TERM $$"});
  EXPECT_EQ(r.output, "before\n");
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.message().starts_with("signal: ")) << r.err.message();
}

}  // namespace
}  // namespace vn::utils
