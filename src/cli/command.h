// The command-tree library the program is built on: commands with persistent and local
// flags, argument rules, help and usage text, the hidden completion request commands and
// the completion scripts that call them.
//
// Flow of Command::execute() on the root:
//   find the command named by the arguments (aliases and prefixes of commands are not
//   guessed), parse its flags, answer --help and --version, print help when the command
//   is not runnable, run the after-parse hooks (onInitialize), check the argument rule,
//   run the nearest persistent pre-run (the command's own or the closest ancestor's), the
//   command's own pre-run, check required flags, then the handler. Handlers and pre-runs
//   are read from the command only when they are about to run, so a persistent pre-run
//   may replace them.
// An error is printed as "Error: <text>" on the error writer, never followed by usage.
//
// execute() first adds to the root the "help" command (when the root has sub-commands) and
// the hidden completion request commands "__complete" and "__completeNoDesc". These run
// through the same flow, so the root's persistent pre-run sees a completion request (with
// every word as argument: they parse no flags) before the candidates are printed.
// Flags of a command's local set (flags()) can be read for every flag usable on it; the
// tree-wide normaliser (setGlobalNormalizationFunc) applies to every lookup and parse.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace vn::cli {

class Command;
class FlagSet;

enum class FlagType { String, Bool, Int, StringSlice, StringArray };

// Directives of the completion protocol: the last line of a completion answer is ":<sum>".
enum ShellCompDirective : int {
  CompDefault = 0,
  CompError = 1,
  CompNoSpace = 2,
  CompNoFileComp = 4,
  CompFilterFileExt = 8,
  CompFilterDirs = 16,
  CompKeepOrder = 32,
};

struct Completions {
  std::vector<std::string> values;  // "value" or "value\tdescription"
  int directive = CompDefault;
};

using RunFn = std::function<Error(Command&, const std::vector<std::string>&)>;
using ArgsRule = std::function<Error(Command&, const std::vector<std::string>&)>;
using CompletionFn =
    std::function<Completions(Command&, const std::vector<std::string>& args, const std::string& toComplete)>;
using NormalizeFn = std::function<std::string(const FlagSet&, const std::string&)>;

struct Flag {
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  FlagType type = FlagType::String;
  std::string defValue;     // the default as text: "x", "false", "0", "[a,b]"
  std::string noOptDefVal;  // value taken when given without one ("true" for bools)
  bool changed = false;     // set on the command line or through FlagSet::set
  bool hidden = false;
  bool required = false;  // set by Command::markFlagRequired
  std::vector<std::string> annotations;

  // Current value; only the member matching `type` is used.
  std::string str;
  bool b = false;
  long long i = 0;
  std::vector<std::string> list;

  // Textual value, as the default is written ("[a,b]" for lists).
  std::string valueString() const;
  // "string", "bool", "int", "strings", "stringArray".
  std::string typeName() const;
  bool isList() const { return type == FlagType::StringSlice || type == FlagType::StringArray; }
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def, const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, long long def, const std::string& usage);
  // Each occurrence is split on commas; occurrences accumulate (the first replaces the default).
  Flag& StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);
  // Each occurrence adds one element, commas kept.
  Flag& StringArray(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);

  // Name is normalised first. The local set of a command (Command::flags()) also finds the
  // command's persistent flags and those inherited from its ancestors, so handlers can read
  // every flag usable on their command through it.
  Flag* lookup(const std::string& name) const;
  Flag* shorthandLookup(char c) const;
  // Flags sorted by name.
  std::vector<Flag*> sorted() const;
  bool empty() const { return flags_.empty(); }

  // Parses and stores a value as if typed; marks the flag changed.
  Error set(const std::string& name, const std::string& value);
  bool changed(const std::string& name) const;

  Result<std::string> getString(const std::string& name) const;
  Result<bool> getBool(const std::string& name) const;
  Result<long long> getInt(const std::string& name) const;
  Result<std::vector<std::string>> getStringSlice(const std::string& name) const;
  Result<std::vector<std::string>> getStringArray(const std::string& name) const;

  // Lines of the "Flags:" sections: "  -s, --name type   usage (default ...)", aligned.
  std::string flagUsages() const;

  void setNormalizeFunc(NormalizeFn f) { normalize_ = std::move(f); }
  std::string normalize(const std::string& name) const;

  // Adds a flag owned elsewhere (inherited persistent flags); not owned.
  void addShared(Flag* f);

 private:
  friend class Command;
  Flag& add(Flag f);
  Flag* findOwn(const std::string& name) const;
  Flag* findOwnShorthand(char c) const;
  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> flags_;
  NormalizeFn normalize_;
  const Command* owner_ = nullptr;  // gives the tree-wide normaliser
  Command* fallback_ = nullptr;     // set on a command's local set: lookups reach every usable flag
};

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string shortHelp = {}) : use(std::move(use)), short_(std::move(shortHelp)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Attributes, set by the builders.
  std::string use;  // first word is the name
  std::string short_;
  std::string long_;
  std::string example;
  std::string version;  // root only: enables --version
  std::vector<std::string> aliases;
  std::vector<std::string> validArgs;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  bool silenceUsage = true;
  bool disableFlagParsing = false;     // every argument, flags included, goes to the handler
  bool ignoreUnknownFlags = false;     // unknown flags are skipped instead of failing
  bool disableFlagsInUseLine = false;  // no " [flags]" at the end of the use line

  ArgsRule args;  // argument rule; none accepts anything (sub-commands: see find())
  RunFn persistentPreRunE;
  RunFn preRunE;
  RunFn runE;
  CompletionFn validArgsFunction;

  // Tree.
  Command& addCommand(std::unique_ptr<Command> c);
  Command* parent() const { return parent_; }
  Command& root();
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  // Children sorted by name (the order of help and listings), the help command included once added.
  std::vector<Command*> sortedCommands() const;
  std::string name() const;         // first word of use
  std::string commandPath() const;  // "vn-cli projects list"
  std::string useLine() const;      // parent path + use (+ " [flags]")
  bool hasAlias(const std::string& s) const;
  bool isAvailableCommand() const;  // not hidden and (runnable or has available children); help is never
  bool runnable() const { return static_cast<bool>(runE); }
  bool hasAvailableSubCommands() const;
  bool isHelpCommand() const;          // the help command the library added to the root
  std::string nameAndAliases() const;  // "name, alias1, alias2"

  // Flags.
  FlagSet& flags();            // local flags of this command
  FlagSet& persistentFlags();  // flags inherited by every descendant
  // Every flag usable here: local, own persistent and inherited.
  Flag* flag(const std::string& name);
  FlagSet& inheritedFlags();  // persistent flags of the ancestors
  FlagSet& localFlags();      // local + own persistent, as the "Flags:" section shows them
  Error markFlagRequired(const std::string& name);
  Error registerFlagCompletionFunc(const std::string& name, CompletionFn f);
  // Tree-wide: applies to every flag set of the tree, present and future.
  void setGlobalNormalizationFunc(NormalizeFn f);
  const NormalizeFn& globalNormalizationFunc() const { return normalizer_; }

  // Texts.
  std::string usageString();  // the "Usage:" block and what follows
  std::string helpString();   // long (or short) help, blank line, usage
  Error help();               // prints helpString() on the output writer

  // I/O (defaults: std::cout and std::cerr); inherited from the parent when unset.
  void setOut(std::ostream* o) { out_ = o; }
  void setErr(std::ostream* e) { err_ = e; }
  std::ostream& outOrStdout();
  std::ostream& errOrStderr();

  // Execution (root only).
  void setArgs(std::vector<std::string> a) {
    args_ = std::move(a);
    argsSet_ = true;
  }
  // Runs the whole flow described at the top of this file; prints the error and returns it.
  Error execute();
  // The command the arguments name and the arguments left for it (flags included).
  Result<std::pair<Command*, std::vector<std::string>>> find(const std::vector<std::string>& args);
  // Runs this already found command without parsing: argument rule, pre-runs, required
  // flags and handler, with flags set beforehand through flags().set().
  Error executeFound(const std::vector<std::string>& args);

  // Run before every command's pre-run, after parsing (tree-wide, in registration order).
  static void onInitialize(std::function<void()> f);
  static void resetInitializers();  // forgets every hook (tests build several trees)

  // Completion: answers a "__complete" request for the given words (the last is being completed).
  Completions complete(const std::vector<std::string>& words);
  // Completion scripts for the whole tree of this root.
  std::string genBashCompletion(bool withDesc = true);
  std::string genZshCompletion(bool withDesc = true);
  std::string genFishCompletion(bool withDesc = true);
  std::string genPowerShellCompletion(bool withDesc = false);

  const CompletionFn* flagCompletion(const std::string& name) const;

 private:
  friend class FlagSet;
  struct ParseOutcome {
    std::vector<std::string> positional;
    bool sawDashDash = false;
  };
  Error parseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional);
  // lenient: unknown flags and bad values are skipped (completion requests).
  Error parseArgs(const std::vector<std::string>& args, ParseOutcome& out, bool lenient);
  Error runFlow(const std::vector<std::string>& parsedArgs);
  void ensureHelpFlag();  // also the root's --version
  void ensureHelpCommand();
  void ensureCompletionCommands();
  void applyNormalizer(FlagSet& fs);
  Flag* shorthandFlag(char c);
  bool takesValue(const std::string& word);  // the word is a flag that consumes the next word
  Command* findChild(const std::string& word) const;
  std::string suggestionsFor(const std::string& word) const;
  Completions completeWords(const std::vector<std::string>& words, std::string& error);
  // Parses, answers --help and --version, runs the after-parse hooks and runFlow().
  Error executeWith(const std::vector<std::string>& args);
  std::ostream& outOrStderr();                   // usage after an unknown help topic goes here
  bool ownsFlag(const std::string& name) const;  // local or own persistent
  bool hasRealSubCommands() const;               // ignoring the completion request commands
  Error printCompletions(const std::vector<std::string>& words, bool withDesc);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::unique_ptr<FlagSet> flags_, pflags_, inherited_, local_;
  std::map<std::string, CompletionFn> flagCompletions_;
  std::vector<std::string> required_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::vector<std::string> args_;
  bool argsSet_ = false;
  NormalizeFn normalizer_;          // root only
  Command* helpCommand_ = nullptr;  // root only, once added
};

// The arguments this process was started with, without the program name.
std::vector<std::string> processArguments();

// Argument rules.
ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
ArgsRule ExactArgs(int n);           // "accepts %d arg(s), received %d"
ArgsRule MinimumNArgs(int n);        // "requires at least %d arg(s), only received %d"
ArgsRule MaximumNArgs(int n);        // "accepts at most %d arg(s), received %d"
ArgsRule RangeArgs(int lo, int hi);  // "accepts between %d and %d arg(s), received %d"
ArgsRule OnlyValidArgs();            // "invalid argument %q for %q"
ArgsRule MatchAll(std::vector<ArgsRule> rules);

}  // namespace vn::cli
