// The completion request protocol: "<program> __complete <words...>" prints the candidates
// for the last word, one per line, then ":<directive>".
#include <ostream>

#include "cli/command.h"
#include "cli/detail.h"
#include "core/gofmt.h"

namespace vn::cli {

using detail::startsWith;

Completions Command::complete(const std::vector<std::string>& words) {
  std::string error;
  return root().completeWords(words, error);
}

Completions Command::completeWords(const std::vector<std::string>& wordsIn, std::string& error) {
  Command& r = root();
  r.ensureHelpCommand();
  r.ensureCompletionCommands();

  std::vector<std::string> words = wordsIn;
  if (words.empty()) words.emplace_back();
  const std::string typed = words.back();
  words.pop_back();
  std::string toComplete = typed;

  auto found = r.find(words);
  if (!found) {
    error = "unable to find a command for arguments: " + goList(words);
    return {};
  }
  Command* cmd = found->first;
  std::vector<std::string> args = std::move(found->second);
  if (!cmd->disableFlagParsing) cmd->ensureHelpFlag();

  // Is a flag value being completed: "--name=<word>", or "<word>" right after a value flag?
  Flag* valueFlag = nullptr;
  bool withEqual = false, fromPrevious = false;
  std::string previous;
  if (!cmd->disableFlagParsing) {
    std::string flagName;
    bool isShort = false;
    if (startsWith(toComplete, "-") && toComplete.find('=') != std::string::npos) {
      size_t eq = toComplete.find('=');
      if (startsWith(toComplete, "--")) {
        flagName = toComplete.substr(2, eq - 2);
      } else {
        isShort = true;
        flagName = toComplete.substr(eq - 1, 1);  // the last shorthand of "-abc=": c
      }
      toComplete = toComplete.substr(eq + 1);
      withEqual = true;
    } else if (!args.empty()) {
      const std::string& prev = args.back();
      bool flagLike =
          (prev.size() >= 3 && startsWith(prev, "--")) || (prev.size() >= 2 && prev[0] == '-' && prev[1] != '-');
      if (flagLike && prev.find('=') == std::string::npos) {
        if (startsWith(prev, "--")) {
          flagName = prev.substr(2);
        } else {
          isShort = true;
          flagName = prev.substr(prev.size() - 1);
        }
        fromPrevious = true;
      }
    }
    if (!flagName.empty()) {
      Flag* f = isShort ? cmd->shorthandFlag(flagName[0]) : cmd->flag(flagName);
      if (!f) {
        // "-<TAB>" after an unknown flag still completes flag names.
        if (withEqual || !startsWith(toComplete, "-")) {
          error = "Subcommand '" + cmd->name() + "' does not support flag '" + flagName + "'";
          return {};
        }
        fromPrevious = false;
      } else if (!withEqual && !f->noOptDefVal.empty()) {
        fromPrevious = false;  // a bool flag takes no value: the word is an ordinary one
      } else {
        valueFlag = f;
        if (fromPrevious) {
          previous = args.back();
          args.pop_back();
        }
      }
    }
  }

  std::vector<std::string> positional;
  bool flagCompletion = true;
  if (cmd->disableFlagParsing) {
    positional = args;
  } else {
    ParseOutcome po;
    // A line being completed is unfinished: what does not parse yet is left to the candidates.
    (void)cmd->parseArgs(args, po, true);
    positional = std::move(po.positional);
    if (po.sawDashDash) {
      // After "--" every word is an argument.
      flagCompletion = false;
      if (valueFlag) {
        if (fromPrevious) positional.push_back(previous);
        if (withEqual) toComplete = typed;
        valueFlag = nullptr;
      }
    }
    for (const char* n : {"help", "version"}) {
      Flag* f = cmd->flag(n);
      if (f && f->type == FlagType::Bool && f->b && (std::string(n) == "help" || !cmd->version.empty()))
        return Completions{{}, CompNoFileComp};
    }
  }

  Completions out;
  if (!valueFlag && startsWith(toComplete, "-") && toComplete.find('=') == std::string::npos && flagCompletion) {
    auto offer = [&](const Flag* f) {
      if (f->hidden || (f->changed && !f->isList())) return;
      std::string longName = "--" + f->name;
      if (startsWith(longName, toComplete)) out.values.push_back(longName + "\t" + f->usage);
      if (!f->shorthand.empty()) {
        std::string shortName = "-" + f->shorthand;
        if (startsWith(shortName, toComplete)) out.values.push_back(shortName + "\t" + f->usage);
      }
    };
    for (const Flag* f : cmd->inheritedFlags().sorted()) offer(f);
    for (const Flag* f : cmd->localFlags().sorted()) offer(f);
    out.directive = CompNoFileComp;
    // A command that parses its own flags may still complete more through its function.
    if (!cmd->disableFlagParsing) return out;
  } else if (!valueFlag) {
    bool localGiven = false;
    if (cmd->flags_)
      for (const Flag* f : cmd->flags_->flags_) localGiven = localGiven || f->changed;
    if (positional.empty() && !localGiven) {
      for (Command* sub : cmd->sortedCommands()) {
        if (!sub->isAvailableCommand() && !sub->isHelpCommand()) continue;
        if (startsWith(sub->name(), toComplete)) out.values.push_back(sub->name() + "\t" + sub->short_);
        out.directive = CompNoFileComp;
      }
    }
    if (!cmd->validArgs.empty()) {
      // Valid arguments name the first argument only, and exclude a completion function.
      if (positional.empty()) {
        for (const std::string& v : cmd->validArgs)
          if (startsWith(v, toComplete)) out.values.push_back(v);
        out.directive = CompNoFileComp;
      }
      return out;
    }
  }

  CompletionFn fn;
  if (valueFlag) {
    if (const CompletionFn* f = cmd->flagCompletion(valueFlag->name)) fn = *f;
  } else {
    fn = cmd->validArgsFunction;
  }
  if (fn) {
    Completions more = fn(*cmd, positional, toComplete);
    out.values.insert(out.values.end(), more.values.begin(), more.values.end());
    out.directive = more.directive;
  }
  return out;
}

Error Command::printCompletions(const std::vector<std::string>& words, bool withDesc) {
  std::string error;
  Completions c = completeWords(words, error);
  std::ostream& out = outOrStdout();
  for (std::string v : c.values) {
    // One line per candidate: a description ends at its first line break.
    v = v.substr(0, v.find('\n'));
    if (!withDesc) v = v.substr(0, v.find('\t'));
    out << detail::trimRightSpace(v) << "\n";
  }
  out << ":" << c.directive << "\n";
  out.flush();
  std::ostream& err = errOrStderr();
  if (!error.empty()) err << "[Error] " << error << "\n";
  err << "Completion ended with directive: " << detail::directiveNames(c.directive) << "\n";
  return {};
}

}  // namespace vn::cli
