/*
 * Asks yes/no questions on the terminal and reads arguments and flags for the commands. An answer
 * passes from readLine, which takes one line off a descriptor, through firstWord to
 * vnYesOrNoQuestionFrom, which asks again until it gets y, n or nothing. The confirmations rest on
 * that: a set force flag skips the question, and any accepted answer but "n" is consent. Printer
 * and logger come from the shared state(); without a printer the question is still read but not
 * shown.
 */
#include "cmd/questions.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "cmd/state.h"
#include "config/config.h"
#include "core/ascii.h"
#include "core/gofmt.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/text.h"

namespace vn::cmd {

namespace {

// `ended` separates a bare Enter, which is an answer, from an input that has run out, since both
// can leave the text empty.
struct Line {
  std::string text;
  bool ended = false;  // the input ended before a line end
};

// One line of fd, read a byte at a time so that nothing after it is taken from the input.
Result<Line> readLine(int fd) {
  Line l;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return l;
      l.text += c;
      continue;
    }
    // A signal interrupted the read before any byte arrived: it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("no answer could be read: read /dev/stdin: {}", sysErrorText(errno));
    // Text before the end is kept: "y" with no line end gives the text "y" with `ended` set, and
    // still counts as an answer.
    l.ended = true;
    return l;
  }
}

// The first word of a line, words being separated by Unicode white space.
std::string firstWord(std::string_view s) {
  // Skips leading white space, then runs to the next: for "  yes please" the word starts at 2 and
  // ends at 5, giving "yes". Steps are whole runes, so a multi-byte character is not cut.
  size_t i = 0;
  auto spaceAt = [&](size_t k) {
    auto r = utils::decodeRune(s, k);
    return std::pair{utils::isUnicodeSpace(r.cp), r.len};
  };
  while (i < s.size()) {
    auto [sp, len] = spaceAt(i);
    if (!sp) break;
    i += len;
  }
  size_t start = i;
  while (i < s.size()) {
    auto [sp, len] = spaceAt(i);
    if (sp) break;
    i += len;
  }
  return std::string(s.substr(start, i - start));
}

// A flag that is undefined or of another type is an error and not a silent false; stringFlag does
// the same for text.
Result<bool> boolFlag(cli::Command& c, const std::string& name) {
  cli::Flag* f = c.flag(name);
  if (!f) return failf("flag accessed but not defined: {}", name);
  if (f->type != cli::FlagType::Bool) return failf("trying to get bool value of flag of type {}", f->typeName());
  return f->b;
}

Result<std::string> stringFlag(cli::Command& c, const std::string& name) {
  cli::Flag* f = c.flag(name);
  if (!f) return failf("flag accessed but not defined: {}", name);
  if (f->type != cli::FlagType::String) return failf("trying to get string value of flag of type {}", f->typeName());
  return f->str;
}

// Error of a --force flag that exists but cannot be read; true when it is set.
Result<bool> forced(cli::Command& c) {
  // A command without this flag is not in error: it just cannot skip the question.
  if (!c.flag("force")) return false;
  return boolFlag(c, "force");
}

Result<bool> askConfirmation(const std::string& question) {
  auto answer = vnYesOrNoQuestion(question);
  if (!answer) return fail(answer.error());
  // An empty answer is consent, as the capital in "(Y/n)" announces.
  return *answer != "n";
}

}  // namespace

Result<AnswerWord> readAnswerWord(int fd) {
  auto line = readLine(fd);
  if (!line) return fail(line.error());
  return AnswerWord{firstWord(line->text), line->ended};
}

Result<std::string> vnYesOrNoQuestionFrom(int fd, const std::string& question) {
  auto printer = state().cliPrinter;
  for (;;) {
    if (printer) {
      printer->CustomColorPrintLn("RESET", question);
      printer->CustomColorPrint("RESET", "> ");
      printer->ForceFlush();
    }
    auto typed = readAnswerWord(fd);
    if (!typed) return fail(typed.error());
    // Has to come before the test of the answer: an empty word is accepted there and means yes, so
    // a closed input would otherwise confirm a deletion.
    if (typed->ended && typed->word.empty()) return fail(kInputEndedText);
    std::string answer = typed->word;
    // Only the first letter counts, in either case: "Yes" becomes "y", "nope" becomes "n", and
    // "maybe" becomes "m", which is asked again.
    if (!answer.empty()) answer = std::string(1, toLowerAscii(answer[0]));
    if (answer == "y" || answer == "n" || answer.empty()) return answer;
    if (printer) printer->CustomColorPrintLn("RESET", "please only use 'y' or 'n' as answer\n");
  }
}

Result<std::string> vnYesOrNoQuestion(const std::string& question) {
  return vnYesOrNoQuestionFrom(STDIN_FILENO, question);
}

// True means go ahead, false that the user declined; an error means that no decision was obtained.
Result<bool> confirmBeforeDelete(cli::Command& c, const std::string& kind, const std::string& identifier) {
  auto force = forced(c);
  if (!force) return fail(force.error());
  if (*force) return true;
  return askConfirmation(fmt::format("Are you sure you want to delete the {} '{}'? (Y/n)", kind, identifier));
}

Result<bool> confirmBeforeUnProtect(cli::Command& c, const std::string& project, const std::string& environment) {
  auto force = forced(c);
  if (!force) return fail(force.error());
  if (*force) return true;
  if (auto printer = state().cliPrinter) {
    printer->CustomColorPrintLn(
        "RESET", "The environment '" + environment + " of project " + project + " is currently protected.");
    printer->CustomColorPrintLn("RED",
                                "Attention! When a project's environment is un-projected, some data may be exposed "
                                "externally, for example in localbuilder.");
  }
  return askConfirmation(fmt::format("Are you sure you want to un-protect the environment '{}' of project '{}'? (Y/n)",
                                     environment, project));
}

Result<std::string> getNThArg(size_t n, const std::vector<std::string>& args, const std::string& logText,
                              const std::string& errText) {
  // n counts from 1. With the single argument "shop", 1 gives "shop" while 0 and 2 give the error;
  // an empty argument is treated as missing.
  if (n >= 1 && n <= args.size() && !args[n - 1].empty()) return args[n - 1];
  state().cliLogger.error(logText);
  return fail(Error(errText).withStack());
}

// `isBool` tells how the flag was declared: as a real boolean, or as text that can also ask to
// keep `current`.
Result<bool> genericGetBoolFlagValue(cli::Command& c, bool isBool, bool current, const std::string& flagName,
                                     const std::string& logText) {
  if (isBool) {
    auto v = boolFlag(c, flagName);
    if (!v) state().cliLogger.error(logText);
    return v;
  }
  auto text = stringFlag(c, flagName);
  if (!text) {
    state().cliLogger.error(logText);
    return fail(text.error());
  }
  // Tested before the parsing, because this text asks for no change instead of naming true or
  // false.
  if (*text == kKeepCurrentValue) return current;
  // The same true and false forms as the settings accept.
  if (auto b = config::parseBool(*text)) return *b;
  return failf("strconv.ParseBool: parsing {}: invalid syntax", goQuote(*text));
}

void logFlagError(const std::string& flagName) {
  state().cliLogger.errorf("a problem occurred while getting the  \"--{}\" flag", flagName);
}

}  // namespace vn::cmd
