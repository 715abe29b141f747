// Questions, confirmations, flag helpers and the display helpers, with answers fed through a
// pipe on standard input and the printer writing into a string.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "cmd/display_helpers.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {
namespace {

// The process-wide printer, over a string, for the time of one test.
struct PrinterOnString {
  // The printer gets the addresses of both streams, so they must outlive it. Only table is read
  // back by out(); text sent to direct would not show up in an expectation on out().
  std::ostringstream table, direct;
  PrinterOnString(bool raw = false, bool terminal = false) {
    // The last two pointers send the printer's output into the members above. Whether the output
    // counts as a terminal is then set by hand on the printer, so a test can choose it whatever it
    // really runs under.
    auto p = printer::InitVNPrinter(&state().cliLogger, raw, false, &table, &direct);
    (*p)->IsTerminal = terminal;
    state().cliPrinter = *p;
  }
  // A destructor's body runs before the members are destroyed, so the shared state lets go of the
  // printer while both streams still exist.
  ~PrinterOnString() { state().cliPrinter.reset(); }
  std::string out() {
    // Text the printer still holds back must reach the stream first, or the string would be
    // incomplete.
    state().cliPrinter->ForceFlush();
    return table.str();
  }
};

// Standard input replaced by a pipe holding `input` (closed after it: the input then ends).
struct StdinFrom {
  // A duplicate of the original standard input, kept so that the destructor can put it back on
  // descriptor 0.
  int saved;
  int readEnd;
  explicit StdinFrom(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Nothing reads yet, so the whole input has to fit in the pipe's buffer; a longer one would
    // block here forever.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    // The duplicate must be taken before dup2, which closes what descriptor 0 referred to.
    saved = ::dup(0);
    ::dup2(fds[0], 0);
    readEnd = fds[0];
  }
  // Returns what the code under test left unread. The loop ends only because the constructor
  // closed the write end; with it open, read would wait for more.
  std::string rest() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  ~StdinFrom() {
    ::dup2(saved, 0);
    ::close(saved);
    ::close(readEnd);
  }
};

// Log lines written while it lives.
struct LogCapture {
  std::FILE* f = std::tmpfile();
  LogCapture() { state().cliLogger.setOutput(f); }
  // Returns all that was logged so far and can be called repeatedly. The flush comes first so that
  // buffered lines are in the file before it is read from the start.
  std::string text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    // C requires a repositioning between reading and writing on one stream. Going to the end also
    // makes later log lines append instead of overwriting.
    std::fseek(f, 0, SEEK_END);
    return s;
  }
  ~LogCapture() { state().cliLogger.setOutput(nullptr); }
};

// A setting forced through a bound flag, put back to false afterwards.
struct Setting {
  cli::Flag flag;
  // Builds a flag that looks typed by the user: the value is set and changed is true, while the
  // default stays false.
  explicit Setting(const std::string& key, bool value) {
    flag.name = key;
    flag.type = cli::FlagType::Bool;
    flag.defValue = "false";
    flag.b = value;
    flag.changed = true;
    state().settings.bindFlag(key, &flag);
  }
  ~Setting() {
    flag.b = false;
    flag.changed = false;
  }
};

// The first letter decides, in either case and after leading blanks, so "Yes please" gives "y" and
// "nope" gives "n". An empty line comes back as an empty answer, which leaves the default to the
// caller.
TEST(Questions, AnswersReadFromOneLineEach) {
  // One round of asking prints exactly this. A refused line adds the text below and a new round,
  // so "maybe\nn\n" prints ask, refused, ask.
  const std::string ask = "Go on? (Y/n)\n> ";
  const std::string refused = "please only use 'y' or 'n' as answer\n\n";
  struct Case {
    std::string input;
    std::string answer;
    std::string printed;
  } cases[] = {
      {"y\n", "y", ask},
      {"Yes please\n", "y", ask},
      {"YES\n", "y", ask},
      {"nope\n", "n", ask},
      {"N\n", "n", ask},
      {"   y  \r\n", "y", ask},
      {"\n", "", ask},
      {"x\n\n", "", ask + refused + ask},
      {"maybe\nn\n", "n", ask + refused + ask},
      {"y", "y", ask},  // the last line of the input needs no line end
  };
  for (const auto& c : cases) {
    PrinterOnString p;
    StdinFrom in(c.input);
    auto a = vnYesOrNoQuestion("Go on? (Y/n)");
    // Must stop the test on failure, because the next line dereferences the answer.
    ASSERT_TRUE(a.has_value()) << c.input;
    EXPECT_EQ(*a, c.answer) << c.input;
    EXPECT_EQ(p.out(), c.printed) << c.input;
  }
}

// With "x\n" the first line is refused and the second round meets the end of the input. That has
// to be an error, since asking again could never succeed.
TEST(Questions, EndOfInputIsNoAnswer) {
  for (const std::string input : {"", "x\n"}) {
    PrinterOnString p;
    StdinFrom in(input);
    auto a = vnYesOrNoQuestion("Go on? (Y/n)");
    ASSERT_FALSE(a.has_value()) << input;
    EXPECT_EQ(a.error().message(), "no answer given: the standard input has ended");
  }
}

TEST(Questions, ReadsNothingBeyondItsLine) {
  PrinterOnString p;
  StdinFrom in("y\nnext line\n");
  EXPECT_EQ(vnYesOrNoQuestion("Q").value(), "y");
  // rest() reads the descriptor itself, so a question that buffered ahead would have swallowed
  // "next line" and fail here. Later readers of standard input depend on this.
  EXPECT_EQ(in.rest(), "next line\n");
}

// Raw mode silences the refusal as well as the question: "what" is rejected without a word and the
// second line is read.
TEST(Questions, RawModeReadsWithoutPrinting) {
  PrinterOnString p(true);
  StdinFrom in("what\nn\n");
  EXPECT_EQ(vnYesOrNoQuestion("Go on? (Y/n)").value(), "n");
  EXPECT_EQ(p.out(), "");
}

// The question with its line end and the "> " prompt are each wrapped in their own pair of reset
// sequences, which is why two resets meet in the middle.
TEST(Questions, OnATerminalTheQuestionIsInReset) {
  PrinterOnString p(false, true);
  StdinFrom in("y\n");
  EXPECT_EQ(vnYesOrNoQuestion("Q").value(), "y");
  EXPECT_EQ(p.out(), "\x1b[0000mQ\n\x1b[0000m\x1b[0000m> \x1b[0000m");
}

TEST(Confirmations, DeleteAsksUnlessForced) {
  const std::string ask = "Are you sure you want to delete the project 'p1'? (Y/n)\n> ";
  struct Case {
    // False means the command defines no force flag at all; the confirmation then asks instead of
    // failing.
    bool hasForce;
    bool force;
    std::string input;
    bool ok;  // an answer (or the force flag) decided
    // The value expected when ok is true. An empty line counts as yes here, so "\n" proceeds,
    // while only "n" declines.
    bool proceed;
    std::string printed;
  } cases[] = {
      {true, true, "n\n", true, true, ""},    {true, false, "n\n", true, false, ask},
      {true, false, "\n", true, true, ask},   {true, false, "y\n", true, true, ask},
      {false, false, "Y\n", true, true, ask}, {true, false, "", false, false, ask},  // input closed: nothing is deleted
  };
  for (const auto& c : cases) {
    PrinterOnString p;
    StdinFrom in(c.input);
    cli::Command cmd("delete");
    if (c.hasForce) {
      cli::Flag& f = cmd.flags().Bool("force", "f", false, "delete without asking");
      // Value and changed mark are written directly, without parsing a command line.
      f.b = c.force;
      f.changed = c.force;
    }
    auto r = confirmBeforeDelete(cmd, "project", "p1");
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(*r, c.proceed) << c.input;
    }
    EXPECT_EQ(p.out(), c.printed) << c.input;
    if (c.force) {
      EXPECT_EQ(in.rest(), c.input) << "forced: nothing read";
    }
  }
}

// A missing force flag just leads to the question, but one of the wrong type is an error in both
// confirmations. It is found before anything is printed, so the "y" waiting on the input cannot
// confirm.
TEST(Confirmations, ForceFlagThatIsNotABool) {
  PrinterOnString p;
  StdinFrom in("y\n");
  cli::Command cmd("delete");
  cmd.flags().String("force", "", "", "not a bool");
  auto r = confirmBeforeDelete(cmd, "project", "p1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "trying to get bool value of flag of type string");
  auto u = confirmBeforeUnProtect(cmd, "p1", "prod");
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(p.out(), "");
}

// This command has no force flag, so the question is reached, and the warning has to precede it.
TEST(Confirmations, UnProtectWarnsThenAsks) {
  PrinterOnString p;
  StdinFrom in("n\n");
  cli::Command cmd("update");
  auto r = confirmBeforeUnProtect(cmd, "p1", "prod");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(p.out(),
            "The environment 'prod of project p1 is currently protected.\n"
            "Attention! When a project's environment is un-projected, some data may be exposed externally, for "
            "example in localbuilder.\n"
            "Are you sure you want to un-protect the environment 'prod' of project 'p1'? (Y/n)\n> ");
}

// Positions count from 1, so 2 picks "b". The third parameter goes to the log and the fourth
// becomes the error's message.
TEST(FlagHelpers, GetNThArg) {
  LogCapture log;
  EXPECT_EQ(getNThArg(2, {"a", "b"}, "log", "err").value(), "b");
  struct Case {
    size_t n;
    std::vector<std::string> args;
  } bad[] = {{2, {"a"}}, {1, {""}}, {1, {}}, {0, {"a"}}};
  // These are too few arguments, one that is present but empty, none at all, and position 0, which
  // lies below the first.
  for (const auto& c : bad) {
    auto r = getNThArg(c.n, c.args, "missing project argument", "A project ID is required");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "A project ID is required");
    EXPECT_FALSE(r.error().stack().empty());
  }
  std::string text = log.text();
  EXPECT_NE(text.find("level=error msg=\"missing project argument\""), std::string::npos) << text;
}

// When the second parameter is false the flag is read as text: the sentinel yields the third
// parameter, other text is parsed. When it is true the flag is read as a bool.
TEST(FlagHelpers, GenericBoolFlagValue) {
  cli::Command cmd("update");
  // This reference is still used after the next flag is added, so the test relies on the flag set
  // not moving earlier flags.
  cli::Flag& text = cmd.flags().String("public", "", kKeepCurrentValue, "");
  text.str = kKeepCurrentValue;
  cli::Flag& b = cmd.flags().Bool("enabled", "", false, "");
  b.b = true;

  EXPECT_EQ(genericGetBoolFlagValue(cmd, false, true, "public", "log").value(), true);
  EXPECT_EQ(genericGetBoolFlagValue(cmd, false, false, "public", "log").value(), false);
  // The third parameter is the opposite of the expected result, here and in the next loop, so
  // falling back to it cannot pass for parsing.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    text.str = t;
    EXPECT_EQ(genericGetBoolFlagValue(cmd, false, false, "public", "log").value(), true) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    text.str = f;
    EXPECT_EQ(genericGetBoolFlagValue(cmd, false, true, "public", "log").value(), false) << f;
  }
  text.str = "yes";
  auto r = genericGetBoolFlagValue(cmd, false, true, "public", "log");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");

  EXPECT_EQ(genericGetBoolFlagValue(cmd, true, false, "enabled", "log").value(), true);

  // Capturing starts here, so the log holds just the two failures below: an undefined flag, then a
  // bool flag read as text.
  LogCapture log;
  r = genericGetBoolFlagValue(cmd, true, false, "missing", "cannot read --missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "flag accessed but not defined: missing");
  r = genericGetBoolFlagValue(cmd, false, false, "enabled", "cannot read --enabled");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "trying to get string value of flag of type bool");
  std::string logged = log.text();
  EXPECT_NE(logged.find("msg=\"cannot read --missing\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("msg=\"cannot read --enabled\""), std::string::npos) << logged;
}

TEST(FlagHelpers, LogFlagError) {
  LogCapture log;
  logFlagError("name");
  // The caller passes the bare name and the dashes are added. The quotes around it appear escaped
  // because the log format quotes the whole message.
  EXPECT_NE(log.text().find("level=error msg=\"a problem occurred while getting the  \\\"--name\\\" flag\""),
            std::string::npos)
      << log.text();
}

TEST(DisplayHelpers, HeaderOncePerRunWithoutPagerEveryTimeWithIt) {
  {
    PrinterOnString p;
    // The mark is shared by the whole process, so each block clears it; otherwise an earlier
    // header could suppress this one.
    state().headerPrinted = false;
    state().cliPrinter->NoPager = true;
    manageHeaderPrint("ID\t Slug", state().cliPrinter->Writer);
    manageHeaderPrint("ID\t Slug", state().cliPrinter->Writer);
    EXPECT_EQ(p.out(), "ID\t Slug\n");
  }
  {
    PrinterOnString p;
    state().headerPrinted = false;
    state().cliPrinter->NoPager = false;
    manageHeaderPrint("ID\t Slug", state().cliPrinter->Writer);
    manageHeaderPrint("ID\t Slug", state().cliPrinter->Writer);
    EXPECT_EQ(p.out(), "ID\t Slug\nID\t Slug\n");
  }
  {
    PrinterOnString p;
    Setting noHeader("noheader", true);
    state().headerPrinted = false;
    manageHeaderPrint("ID\t Slug", state().cliPrinter->Writer);
    EXPECT_EQ(p.out(), "");
    // A header that was suppressed must not count as printed.
    EXPECT_FALSE(state().headerPrinted);
  }
}

// The short form is the first eight characters, in lower case even if parsed from upper case.
// Either the first parameter or the third can ask for the full form.
TEST(DisplayHelpers, UUIDFormat) {
  UUID id = UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();
  EXPECT_EQ(UUIDFormat(false, id), "6ba7b810");
  EXPECT_EQ(UUIDFormat(true, id), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(UUIDFormat(false, id, true), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(UUIDFormat(false, UUID::nil()), "00000000");
  // From here the setting makes the full form the default, yet an explicit false as third
  // parameter still shortens.
  Setting notrunc("notrunc", true);
  EXPECT_EQ(UUIDFormat(false, id), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(UUIDFormat(false, id, false), "6ba7b810");
}

TEST(DisplayHelpers, DisplayNothingShowsObjectsInRawModeOnly) {
  {
    PrinterOnString p(true);
    ASSERT_FALSE(state().cliPrinter->CustomPrintObject(ojson{{"slug", "a&b"}}, false, displayNothing));
    EXPECT_EQ(p.out(), "{\"slug\":\"a\\u0026b\"}\n");
  }
  {
    PrinterOnString p;
    ASSERT_FALSE(state().cliPrinter->CustomPrintObject(ojson{{"slug", "a&b"}}, false, displayNothing));
    EXPECT_EQ(p.out(), "");
  }
}

}  // namespace
}  // namespace vn::cmd
