// What the test-run code computes without the factory: the console lines of an event, the
// latest run of a list, and the default settings text of a command without flags set.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/testruns/testruns.h"

namespace vn::cmd {
namespace {

// Standard output lines come before standard error lines. Trailing white space goes before the
// split, so "a\n\nc\n" keeps its empty middle line but gains none at the end.
TEST(TestConsole, PiecesTrimmedSplitAndEscaped) {
  struct Case {
    std::string out, err;
    std::vector<std::string> lines;
  };
  // Blank text still gives one empty line, while empty text gives none. A carriage return before a
  // line end is dropped; one inside a line is shown as \x0d.
  const std::vector<Case> cases = {
      {"a\n\nc\n", "", {"[OUTPUT] T > a", "[OUTPUT] T > ", "[OUTPUT] T > c"}},
      {" \t\n  ", "", {"[OUTPUT] T > "}},
      {"", "", {}},
      {"", "e1\r\ne2\r", {"[OUTPUT] T > e1", "[OUTPUT] T > e2"}},
      {"a\rb\n", "", {"[OUTPUT] T > a\\x0db"}},
      {"out", "err", {"[OUTPUT] T > out", "[OUTPUT] T > err"}},
      // The board's text never drives the terminal nor splits the writer's columns.
      {"x\ty\x1b[2J", "", {"[OUTPUT] T > x\\ty\\x1b[2J"}},
  };
  for (const auto& c : cases) {
    vnapiv1::VNEventTestConsole ev;
    ev.Timestamp = "T";
    ev.LineStdOut = c.out;
    ev.LineStdErr = c.err;
    EXPECT_EQ(testConsoleLines(ev), c.lines) << c.out << "|" << c.err;
  }
}

// Compared as text, "9" would beat "10". An empty list gives 0, and one ID that is not a number
// fails the whole call, even beside valid ones.
TEST(TestChoice, GreatestIDInIntegerOrder) {
  auto runs = [](std::vector<std::string> ids) {
    vnapiv1::List<vnapiv1::VNTest> l;
    for (auto& id : ids) l.emplace_back().ID = id;
    return l;
  };
  EXPECT_EQ(*greatestTestID(runs({"9", "10", "2"})), 10);
  EXPECT_EQ(*greatestTestID(runs({})), 0);
  EXPECT_FALSE(greatestTestID(runs({"9", "x1"})));
}

// The two commands define different flags, and the text must still have every key: a model or
// image without a value becomes the nil UUID, a missing package flag an empty name.
TEST(TestSettings, NoFlagGivesNilUUIDsTheDefaultTimeOutAndAnEmptyTagList) {
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  cli::Command app;
  app.flags().String("image", "i", "", "");
  app.flags().String("board-model", "b", "", "");
  app.flags().Int("time-out", "", 0, "");
  app.flags().StringSlice("tag", "t", {}, "");
  auto text = createDefaultTestsSettings(app, {});
  ASSERT_TRUE(text) << text.error().message();
  // Compared as exact text, so the order of the keys matters too.
  EXPECT_EQ(*text, R"({"target_model_id":")" + nil + R"(","image_id":")" + nil +
                       R"(","app_pkg_name_for_test":"","test_timeout_min":0,"tags":[],"comment":""})");

  // There is no image flag here, yet image_id is still written. The untyped time-out contributes
  // its default of 5, and the single value "a,b" becomes two tags.
  cli::Command img;
  img.flags().String("pkg-name-for-test", "p", "", "");
  img.flags().String("board-model", "b", "", "");
  img.flags().Int("time-out", "", 5, "");
  img.flags().StringSlice("tag", "t", {}, "");
  ASSERT_FALSE(img.flags().set("pkg-name-for-test", "hello"));
  ASSERT_FALSE(img.flags().set("tag", "a,b"));
  text = createDefaultTestsSettings(img, {});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, R"({"target_model_id":")" + nil + R"(","image_id":")" + nil +
                       R"(","app_pkg_name_for_test":"hello","test_timeout_min":5,"tags":["a","b"],"comment":""})");
}

}  // namespace
}  // namespace vn::cmd
