// Flag parsing through the whole flow: the words given to execute(), the values the handler
// sees and the errors the user reads.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace vn::cli {
namespace {

// Flag values and their changed marks are stored in the commands themselves and stay there after a
// run, so the tests build a new Fixture for each table case; a shared one would carry the values
// of one case into the next. The handler captures the Fixture's address, so a Fixture must stay
// where it was constructed and not be copied or moved.
struct Fixture {
  std::unique_ptr<Command> root = std::make_unique<Command>("app");
  Command* cmd = nullptr;
  Command* lenient = nullptr;
  Command* raw = nullptr;
  std::vector<std::string> seen;  // positional arguments given to the last handler
  std::ostringstream out, err;

  Fixture() {
    root->persistentFlags().String("config", "C", "", "Config file");
    auto c = std::make_unique<Command>("cmd");
    c->flags().Bool("all", "a", false, "all");
    c->flags().Bool("brief", "b", false, "brief");
    c->flags().String("name", "n", "", "name");
    c->flags().Int("count", "c", 0, "count");
    c->flags().Int("limit", "", 0, "limit");
    // The defaults are not empty, so a test can tell replacing from appending: "--list x,y -l z"
    // must end as [x,y,z], without d1 and d2 in front.
    c->flags().StringSlice("list", "l", {"d1", "d2"}, "list");
    c->flags().StringArray("arr", "", {"x"}, "array");
    c->flags().String("branch", "", "", "branch");
    c->runE = [this](Command&, const std::vector<std::string>& a) -> Error {
      seen = a;
      return {};
    };
    // The tree owns the command from here on and c is null, so later lines reach it through the
    // returned reference. The pointer stays usable as long as root lives.
    cmd = &root->addCommand(std::move(c));
    auto l = std::make_unique<Command>("lenient");
    l->ignoreUnknownFlags = true;
    l->flags().Bool("all", "a", false, "all");
    // A copy of the same handler: it captured the same Fixture, so whichever command runs, its
    // arguments arrive in seen.
    l->runE = cmd->runE;
    lenient = &root->addCommand(std::move(l));
    auto r = std::make_unique<Command>("raw");
    r->disableFlagParsing = true;
    r->flags().Bool("all", "a", false, "all");
    r->runE = cmd->runE;
    raw = &root->addCommand(std::move(r));
    // Installed after the three commands were added, so it has to reach flag sets that already
    // exist. It maps a long name to "branch" and leaves other names as they are.
    root->setGlobalNormalizationFunc(
        [](const FlagSet&, const std::string& n) { return n == "package-active-branch" ? std::string("branch") : n; });
    root->setOut(&out);
    root->setErr(&err);
  }

  // The words exclude the program name. An Error converts to true when something failed, which is
  // why the tests write ASSERT_FALSE for a run that should succeed.
  Error run(std::vector<std::string> args) {
    root->setArgs(std::move(args));
    return root->execute();
  }
};

using Words = std::vector<std::string>;

struct ParseCase {
  Words args;
  Words positional;
  // flag name -> expected value text
  std::vector<std::pair<std::string, std::string>> values;
};

// In a group of short flags, booleans take no value and the first flag that needs one takes the
// rest of the word: "-abnval" sets all and brief, then name to "val". A boolean takes a value only
// after "=", so in "--all false" the word "false" stays an argument. A string flag takes the next
// word even if it looks like a flag, as in "--name --help".
TEST(ParseTest, ValuesAndArgumentsAsTyped) {
  const std::vector<ParseCase> cases = {
      {{"cmd", "-ab", "x"}, {"x"}, {{"all", "true"}, {"brief", "true"}}},
      {{"cmd", "-abn", "val", "p"}, {"p"}, {{"all", "true"}, {"brief", "true"}, {"name", "val"}}},
      {{"cmd", "-abnval"}, {}, {{"brief", "true"}, {"name", "val"}}},
      {{"cmd", "-Cfile"}, {}, {{"config", "file"}}},
      {{"cmd", "-C", "file", "p1"}, {"p1"}, {{"config", "file"}}},
      {{"-C", "cfg", "cmd"}, {}, {{"config", "cfg"}}},
      {{"cmd", "--name=v", "-c=3", "-n=w"}, {}, {{"name", "w"}, {"count", "3"}}},
      {{"cmd", "--count", "0x1f", "--limit=-7"}, {}, {{"count", "31"}, {"limit", "-7"}}},
      {{"cmd", "p1", "-a", "p2", "--", "-b", "--name", "x"},
       {"p1", "p2", "-b", "--name", "x"},
       {{"all", "true"}, {"brief", "false"}}},
      {{"cmd", "--name", "--help"}, {}, {{"name", "--help"}}},
      {{"cmd", "-n", "-a"}, {}, {{"name", "-a"}, {"all", "false"}}},
      {{"cmd", "--all=false", "-b=false", "--brief=true"}, {}, {{"all", "false"}, {"brief", "true"}}},
      {{"cmd", "--all", "false"}, {"false"}, {{"all", "true"}}},
      {{"cmd"}, {}, {{"list", "[d1,d2]"}, {"arr", "[x]"}}},
      {{"cmd", "--list", "x,y", "-l", "z"}, {}, {{"list", "[x,y,z]"}}},
      {{"cmd", "--list", "\"a,b\",c"}, {}, {{"list", "[a,b,c]"}}},
      {{"cmd", "--arr", "a,b", "--arr", "c"}, {}, {{"arr", "[a,b,c]"}}},
      {{"cmd", "--package-active-branch", "dev"}, {}, {{"branch", "dev"}}},
      {{"cmd", "--package-active-branch=main"}, {}, {{"branch", "main"}}},
      {{"cmd", "-", ""}, {"-", ""}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_FALSE(f.run(c.args)) << f.err.str();
    EXPECT_EQ(f.seen, c.positional);
    for (auto& [name, value] : c.values) {
      // The lookup goes through cmd also for "config", which is declared on root, so these cases
      // check inheritance too.
      Flag* fl = f.cmd->flag(name);
      ASSERT_NE(fl, nullptr) << name;
      EXPECT_EQ(fl->valueString(), value) << name;
    }
  }
}

// The printed form cannot show this difference: the array {"a,b", "c"} and a list of three items
// both print as [a,b,c]. The typed getters return the elements themselves.
TEST(ParseTest, ArrayKeepsCommasAndSliceSplits) {
  Fixture f;
  ASSERT_FALSE(f.run({"cmd", "--arr", "a,b", "--arr", "c", "--list", "p,q"}));
  EXPECT_EQ(*f.cmd->flags().getStringArray("arr"), (Words{"a,b", "c"}));
  EXPECT_EQ(*f.cmd->flags().getStringSlice("list"), (Words{"p", "q"}));
  EXPECT_TRUE(f.cmd->flags().changed("arr"));
  EXPECT_FALSE(f.cmd->flags().changed("name"));
  // The local set also reaches inherited flags, as handlers read them.
  EXPECT_EQ(*f.cmd->flags().getString("config"), "");
  // A getter asked for the wrong type or an unknown name gives an error result instead of a
  // default value, so the message is read through error() and not by dereferencing.
  EXPECT_EQ(f.cmd->flags().getBool("name").error().message(), "trying to get bool value of flag of type string");
  EXPECT_EQ(f.cmd->flags().getString("nope").error().message(), "flag accessed but not defined: nope");
}

// For a short flag the message quotes what was left of the group when parsing stopped: in "-axb"
// the "a" is already consumed, so the text says "in -xb". A flag with a shorthand is named by both
// forms, "-c, --count", and one without by "--limit" alone.
TEST(ParseTest, ErrorsAreReportedWithTheirTexts) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"cmd", "--x"}, "unknown flag: --x"},
      {{"cmd", "--x=1"}, "unknown flag: --x"},
      {{"cmd", "-axb"}, "unknown shorthand flag: 'x' in -xb"},
      {{"cmd", "-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"cmd", "--name"}, "flag needs an argument: --name"},
      {{"cmd", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"cmd", "-an"}, "flag needs an argument: 'n' in -n"},
      {{"cmd", "-c", "x"},
       "invalid argument \"x\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {{"cmd", "--limit", "1.5"},
       "invalid argument \"1.5\" for \"--limit\" flag: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {{"cmd", "--limit=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--limit\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"cmd", "--all=maybe"},
       "invalid argument \"maybe\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"cmd", "---x"}, "bad flag syntax: ---x"},
      {{"lenient", "--name"}, ""},  // unknown flags are skipped there
  };
  for (const auto& [args, text] : cases) {
    Fixture f;
    SCOPED_TRACE(::testing::PrintToString(args));
    Error e = f.run(args);
    // An empty expected text marks a case that must succeed.
    if (text.empty()) {
      EXPECT_FALSE(e) << e.message();
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(f.err.str(), "Error: " + text + "\n");
    EXPECT_EQ(f.out.str(), "") << "no usage after an error";
  }
}

// An unknown flag may have a value, and the parser has to decide from the words alone. The word
// after it is dropped as its value unless it starts with a dash or the value was joined with "=":
// "--zzz v p" leaves p, and so does "--zzz=v p".
TEST(ParseTest, IgnoreUnknownFlagsDropsThemAndTheirValues) {
  const std::vector<std::pair<Words, Words>> cases = {
      {{"lenient", "--zzz", "v", "p"}, {"p"}},  {{"lenient", "--zzz=v", "p"}, {"p"}},
      {{"lenient", "--zzz", "-a", "p"}, {"p"}}, {{"lenient", "-q", "v", "p", "-aq"}, {"p"}},
      {{"lenient", "-q=1", "p"}, {"p"}},
  };
  for (const auto& [args, positional] : cases) {
    Fixture f;
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_FALSE(f.run(args)) << f.err.str();
    EXPECT_EQ(f.seen, positional);
  }
  Fixture f;
  // A known flag right after an unknown one is not swallowed as its value; it is still parsed and
  // set.
  ASSERT_FALSE(f.run({"lenient", "-q", "-a"}));
  EXPECT_TRUE(f.lenient->flag("all")->b);
}

// Even "--" is passed on, where normal parsing would remove it. The flag "all" is defined on this
// command but keeps its default, because no word is looked at.
TEST(ParseTest, DisabledFlagParsingPassesEveryWord) {
  Fixture f;
  ASSERT_FALSE(f.run({"raw", "--help", "-a", "--zzz", "x", "--", "y"}));
  EXPECT_EQ(f.seen, (Words{"--help", "-a", "--zzz", "x", "--", "y"}));
  EXPECT_FALSE(f.raw->flag("all")->b);
  EXPECT_EQ(f.out.str(), "") << "--help went to the handler";
}

TEST(ParseTest, SetInCodeMarksChangedAndValidates) {
  Fixture f;
  EXPECT_FALSE(f.cmd->flags().set("count", "12"));
  EXPECT_TRUE(f.cmd->flags().changed("count"));
  EXPECT_EQ(*f.cmd->flags().getInt("count"), 12);
  EXPECT_EQ(f.cmd->flags().set("count", "x").message(),
            "invalid argument \"x\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(f.cmd->flags().set("nope", "x").message(), "no such flag -nope");
  // The normaliser applies to lookups of every set, including ones made after it was installed.
  EXPECT_EQ(f.cmd->flags().lookup("package-active-branch"), f.cmd->flag("branch"));
  // This command is created after the constructor installed the normaliser, so the lookup succeeds
  // only if addCommand or the lookup itself brings the function to the new set.
  auto late = std::make_unique<Command>("late");
  late->flags().String("branch", "", "", "branch");
  Command& l = f.root->addCommand(std::move(late));
  EXPECT_NE(l.flags().lookup("package-active-branch"), nullptr);
}

// The prefix chooses the base: "010" is octal and gives 8, "0b101" is binary and gives 5.
// Underscores may stand between digits or directly after a base prefix, as in "0X_ff". The two
// long values are the limits of a signed 64-bit integer; the negative one has no positive
// counterpart, so it cannot be parsed as a positive number and then negated.
TEST(ParseTest, GoIntegerSyntax) {
  const std::vector<std::pair<std::string, std::string>> ok = {{"0", "0"},
                                                               {"-0", "0"},
                                                               {"+5", "5"},
                                                               {"010", "8"},
                                                               {"0o17", "15"},
                                                               {"0b101", "5"},
                                                               {"0X_ff", "255"},
                                                               {"1_000", "1000"},
                                                               {"-9223372036854775808", "-9223372036854775808"},
                                                               {"9223372036854775807", "9223372036854775807"}};
  for (auto& [in, want] : ok) {
    Fixture f;
    ASSERT_FALSE(f.cmd->flags().set("limit", in)) << in;
    EXPECT_EQ(f.cmd->flag("limit")->valueString(), want) << in;
  }
  // "09" fails because the leading zero selects octal, where 9 is no digit. The last value is one
  // above the largest 64-bit integer.
  for (std::string bad : {"", "-", "0x", "1_", "_1", "1__0", "09", "12a", "9223372036854775808"}) {
    Fixture f;
    EXPECT_TRUE(f.cmd->flags().set("limit", bad)) << bad;
  }
}

}  // namespace
}  // namespace vn::cli
