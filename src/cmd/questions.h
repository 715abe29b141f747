// Console questions and the flag helpers every command family shares.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::cmd {

// Default of every option of an update command: "not given", told apart from every real value.
inline constexpr const char* kKeepCurrentValue = "__KEEP_CURRENT_VALUE__";

// The failure of every question whose input ends before anything was typed.
inline constexpr const char* kInputEndedText = "no answer given: the standard input has ended";

// One answer typed at a prompt: the first word of one line of fd (words separated by Unicode
// white space), read a byte at a time so that what follows stays for the next question.
// `ended`: the input ended before a line end (with nothing typed, `word` is then empty).
struct AnswerWord {
  std::string word;
  bool ended = false;
};
Result<AnswerWord> readAnswerWord(int fd);

// Asks `question` until the answer is "y", "n" or empty (no answer, the capital choice of the
// question's wording); only the first letter of the first word counts, in any case. The
// question and "> " are printed through the printer (not in raw mode) and the printer is
// flushed before reading one line of standard input; an unacceptable answer prints
// "please only use 'y' or 'n' as answer" and asks again. When the input ends before any answer
// was typed there is no answer at all: that is an error, so that nothing is done on a guess.
Result<std::string> vnYesOrNoQuestion(const std::string& question);
// Same, reading the answers from fd.
Result<std::string> vnYesOrNoQuestionFrom(int fd, const std::string& question);

// True to go on with the deletion: without asking when the command has a --force flag that is
// set, else after "Are you sure you want to delete the %s '%s'? (Y/n)" ("y" or empty: true).
// A --force flag that cannot be read as a bool, and a question left without answer, are errors.
Result<bool> confirmBeforeDelete(cli::Command& c, const std::string& kind, const std::string& identifier);

// The same for removing the protection of a project's environment, after the warning lines.
Result<bool> confirmBeforeUnProtect(cli::Command& c, const std::string& project, const std::string& environment);

// The argument at position n (from 1) when present and not empty; otherwise logText is logged
// at error level and errText is the error (with a stack trace).
Result<std::string> getNThArg(size_t n, const std::vector<std::string>& args, const std::string& logText,
                              const std::string& errText);

// A bool option: a bool flag when isBool, otherwise a text flag of an update command in which
// kKeepCurrentValue gives `current` and 1/t/T/TRUE/true/True, 0/f/F/FALSE/false/False give
// their value; any other text is a syntax error. A flag that cannot be read logs logText at
// error level and returns the read error.
Result<bool> genericGetBoolFlagValue(cli::Command& c, bool isBool, bool current, const std::string& flagName,
                                     const std::string& logText);

// Logs the failure to read a flag, before the handler returns the read error.
void logFlagError(const std::string& flagName);

}  // namespace vn::cmd
