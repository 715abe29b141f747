// Commands: the tree, finding the command a line names, parsing its flags, the run flow,
// help and usage texts and the help command.
#include "cli/command.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "cli/detail.h"
#include "core/ascii.h"
#include "core/gofmt.h"
#include "core/safetext.h"

namespace vn::cli {

using detail::startsWith;

namespace {

// Returning a reference lets onInitialize, resetInitializers and executeWith share one list, which
// belongs to the process and not to a command tree.
std::vector<std::function<void()>>& initializers() {
  // Function-local so that hooks may be registered from static initialisers of any file.
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

bool isCompletionRequest(const std::string& name) { return name == "__complete" || name == "__completeNoDesc"; }

// Edit distance with unit cost for insert, delete and substitute, keeping two rows of the table.
// "lst" against "list" gives 1, for the one inserted letter.
size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Row zero is the cost of building the first j characters of b from nothing. With a empty the
  // outer loop is skipped and the result is b.size().
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // After the swap prev holds the row just finished, which is why the result is read from prev
    // and not from cur.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Go's %q of one byte taken as a rune, as the shorthand errors print it.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  // The cast matters where char is signed: byte 0xe9 would compare as negative and could not be
  // formatted as two hex digits.
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7f) return fmt::format("'\\x{:02x}'", u);
  return std::string("'") + c + "'";
}

// Puts the separators between names but not the outer quotes, which the caller supplies: a and b
// become a", "b here and "a", "b" in the final message.
std::string joinQuoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += "\", \"";
    out += names[i];
  }
  return out;
}

bool hasVisible(const FlagSet& fs) {
  for (const Flag* f : fs.sorted())
    if (!f->hidden) return true;
  return false;
}

}  // namespace

// Reads the NUL-separated argument list that Linux exposes for the process. If it cannot be
// opened, the string is empty and so is the result.
std::vector<std::string> processArguments() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    // Two adjacent NULs yield an empty argument, so one typed as "" is kept. For "p\0\0b\0" the
    // program name p is dropped and the result is "", "b".
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) out.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return out;
}

// ---- tree ----

Command& Command::addCommand(std::unique_ptr<Command> c) {
  c->parent_ = this;
  children_.push_back(std::move(c));
  // The reference stays valid when children_ grows, because the vector moves the owning pointers
  // and not the commands. helpCommand_ and callers that keep the reference depend on this.
  return *children_.back();
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::sortedCommands() const {
  std::vector<Command*> v;
  v.reserve(children_.size());
  for (auto& c : children_) v.push_back(c.get());
  // Stable, so children with equal names stay in the order they were added. The pointers are
  // borrowed from children_.
  std::stable_sort(v.begin(), v.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return v;
}

std::string Command::name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

// Recurses up to the root, joining names with spaces. Aliases do not appear, whichever word the
// user typed.
std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

// Uses the whole of this command's use text, argument placeholders included, but just the names of
// its ancestors.
std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use : use;
  if (disableFlagsInUseLine) return line;
  // Own flags are tested first, then the persistent flags of ancestors until a visible one turns
  // up. The lazily created sets may still be null, hence the pointer tests. The help flag counts
  // only once ensureHelpFlag has run, which usageString does beforehand.
  bool anyFlag = (flags_ && hasVisible(*flags_)) || (pflags_ && hasVisible(*pflags_));
  for (const Command* p = parent_; p && !anyFlag; p = p->parent_) anyFlag = p->pflags_ && hasVisible(*p->pflags_);
  if (anyFlag && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::hasAlias(const std::string& s) const {
  return std::find(aliases.begin(), aliases.end(), s) != aliases.end();
}

// Compares identity, not name: a "help" command supplied by the program is treated as an ordinary
// one.
bool Command::isHelpCommand() const { return parent_ && parent_->helpCommand_ == this; }

// Recurses with hasAvailableSubCommands, so a group that cannot run by itself is available as long
// as one descendant chain leads to a visible runnable command.
bool Command::isAvailableCommand() const {
  if (hidden || isHelpCommand()) return false;
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  for (auto& c : children_)
    if (c->isAvailableCommand()) return true;
  return false;
}

// Without this exception the hidden request commands would make a root without sub-commands look
// like a group, and find() would then reject its positional arguments as unknown commands.
bool Command::hasRealSubCommands() const {
  for (auto& c : children_)
    if (!isCompletionRequest(c->name())) return true;
  return false;
}

std::string Command::nameAndAliases() const {
  std::string out = name();
  for (auto& a : aliases) out += ", " + a;
  return out;
}

// Exact, case-sensitive match on name or alias. Children are tried in the order they were added,
// so on a clash the earlier one wins.
Command* Command::findChild(const std::string& word) const {
  for (auto& c : children_)
    if (c->name() == word || c->hasAlias(word)) return c.get();
  return nullptr;
}

// Offers available commands within two edits of the word, or starting with it, ignoring ASCII
// case. "projcts" is one edit from "projects"; "proj" is four away but matches as a prefix. The
// text is empty when nothing fits, so it can be appended to an error as it is.
std::string Command::suggestionsFor(const std::string& word) const {
  std::string typed = toLowerAscii(word);
  std::string out;
  for (Command* c : sortedCommands()) {
    if (!c->isAvailableCommand()) continue;
    std::string n = toLowerAscii(c->name());
    if (levenshtein(typed, n) <= 2 || startsWith(n, typed)) out += "\t" + c->name() + "\n";
  }
  return out.empty() ? out : "\n\nDid you mean this?\n" + out;
}

// ---- flags ----

void Command::applyNormalizer(FlagSet& fs) { fs.owner_ = this; }

// Created on first use. This is the one set that gets fallback_, which is what lets a handler
// reach persistent and inherited flags through it.
FlagSet& Command::flags() {
  if (!flags_) {
    flags_ = std::make_unique<FlagSet>();
    applyNormalizer(*flags_);
    flags_->fallback_ = this;
  }
  return *flags_;
}

FlagSet& Command::persistentFlags() {
  if (!pflags_) {
    pflags_ = std::make_unique<FlagSet>();
    applyNormalizer(*pflags_);
  }
  return *pflags_;
}

bool Command::ownsFlag(const std::string& name) const {
  return (flags_ && flags_->findOwn(name)) || (pflags_ && pflags_->findOwn(name));
}

// Search order is local, own persistent, then ancestors from the nearest up, so a closer
// definition shadows a farther one of the same name. Parsing and flagCompletion both resolve names
// here; keep shorthandFlag in the same order.
Flag* Command::flag(const std::string& name) {
  if (flags_)
    if (Flag* f = flags_->findOwn(name)) return f;
  if (pflags_)
    if (Flag* f = pflags_->findOwn(name)) return f;
  for (Command* p = parent_; p; p = p->parent_)
    if (p->pflags_)
      if (Flag* f = p->pflags_->findOwn(name)) return f;
  return nullptr;
}

Flag* Command::shorthandFlag(char c) {
  if (flags_)
    if (Flag* f = flags_->findOwnShorthand(c)) return f;
  if (pflags_)
    if (Flag* f = pflags_->findOwnShorthand(c)) return f;
  for (Command* p = parent_; p; p = p->parent_)
    if (p->pflags_)
      if (Flag* f = p->pflags_->findOwnShorthand(c)) return f;
  return nullptr;
}

// Rebuilt on every call, since flags may have been added in between. The returned set is reused,
// so a later call changes what an earlier reference shows.
FlagSet& Command::inheritedFlags() {
  if (!inherited_) {
    inherited_ = std::make_unique<FlagSet>();
    applyNormalizer(*inherited_);
  }
  inherited_->flags_.clear();
  for (Command* p = parent_; p; p = p->parent_) {
    if (!p->pflags_) continue;
    // Walking from the nearest ancestor and skipping names already present applies the same
    // shadowing as flag(): if parent and grandparent both define "env", the parent's is kept.
    for (Flag* f : p->pflags_->flags_)
      if (!ownsFlag(f->name) && !inherited_->findOwn(f->name)) inherited_->addShared(f);
  }
  return *inherited_;
}

// Rebuilt like inheritedFlags(), but in a separate set, so callers can hold both results at once.
// The flags are shared pointers to the originals, so their changed and required marks are current.
FlagSet& Command::localFlags() {
  if (!local_) {
    local_ = std::make_unique<FlagSet>();
    applyNormalizer(*local_);
  }
  local_->flags_.clear();
  if (flags_)
    for (Flag* f : flags_->flags_) local_->addShared(f);
  if (pflags_)
    for (Flag* f : pflags_->flags_)
      if (!local_->findOwn(f->name)) local_->addShared(f);
  return *local_;
}

// Looks at this command's own sets, not at its ancestors: an inherited flag has to be marked on
// the command that defines it. The mark sits on the flag itself, so for a persistent flag it is
// checked on descendants too.
Error Command::markFlagRequired(const std::string& name) {
  Flag* f = flags_ ? flags_->findOwn(name) : nullptr;
  if (!f && pflags_) f = pflags_->findOwn(name);
  if (!f) return Error("no such flag -" + name);
  f->required = true;
  required_.push_back(f->name);
  return {};
}

// The flag must exist before its completion is registered. The key is the flag's stored name
// rather than the spelling passed in, and a second registration on the same command is refused.
Error Command::registerFlagCompletionFunc(const std::string& name, CompletionFn fn) {
  Flag* f = flag(name);
  if (!f) return Error(fmt::format("RegisterFlagCompletionFunc: flag '{}' does not exist", name));
  if (flagCompletions_.count(f->name))
    return Error(fmt::format("RegisterFlagCompletionFunc: flag '{}' already registered", name));
  flagCompletions_[f->name] = std::move(fn);
  return {};
}

const CompletionFn* Command::flagCompletion(const std::string& name) const {
  auto* self = const_cast<Command*>(this);
  Flag* target = self->flag(name);
  if (!target) return nullptr;
  for (Command* c = self; c; c = c->parent_) {
    auto it = c->flagCompletions_.find(target->name);
    // The name alone is not enough: an ancestor may have registered a completion for its own flag
    // that this command shadows. Comparing pointers accepts it only if both commands see the same
    // flag.
    if (it != c->flagCompletions_.end() && c->flag(target->name) == target) return &it->second;
  }
  return nullptr;
}

void Command::setGlobalNormalizationFunc(NormalizeFn f) { normalizer_ = std::move(f); }

// Safe to repeat: a flag already usable here, inherited ones included, is left alone. The letter h
// or v is claimed only if no usable flag has it, otherwise the long form stands alone.
void Command::ensureHelpFlag() {
  if (!flag("help")) flags().Bool("help", shorthandFlag('h') ? "" : "h", false, "help for " + name());
  if (!version.empty() && !flag("version"))
    flags().Bool("version", shorthandFlag('v') ? "" : "v", false, "version for " + name());
}

// Used by find() before any parsing, to step over flag values. A flag with noOptDefVal takes no
// following word; an unknown flag is assumed to take one. In "--env prod list", with a string flag
// env, "prod" is skipped and "list" is the first word.
bool Command::takesValue(const std::string& s) {
  if (s.find('=') != std::string::npos) return false;
  if (startsWith(s, "--")) {
    if (s.size() == 2) return false;
    Flag* f = flag(s.substr(2));
    return !(f && !f->noOptDefVal.empty());
  }
  if (s.size() == 2 && s[0] == '-') {
    Flag* f = shorthandFlag(s[1]);
    return !(f && !f->noOptDefVal.empty());
  }
  return false;
}

// Single pass over the words, storing flag values as it goes, so flags before a failing word
// remain set. Flags and positional arguments may be mixed freely until "--".
Error Command::parseArgs(const std::vector<std::string>& args, ParseOutcome& out, bool lenient) {
  // Lenient parsing implies skipping unknown flags, but not the reverse: with ignoreUnknownFlags
  // alone, bad values, bad syntax and missing arguments are still errors.
  const bool skipUnknown = lenient || ignoreUnknownFlags;
  size_t i = 0;
  // An unknown flag written "--x value" takes its value along, unless that looks like a flag.
  auto skipUnknownValue = [&] {
    if (i < args.size() && !(!args[i].empty() && args[i][0] == '-')) ++i;
  };
  while (i < args.size()) {
    const std::string s = args[i++];
    // A lone "-" and an empty string count as positional arguments.
    if (s.size() < 2 || s[0] != '-') {
      out.positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        out.sawDashDash = true;
        // i already points past the "--", so the marker is dropped and the rest is copied
        // untouched, even words that start with a dash.
        out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=') {
        if (lenient) continue;
        return Error("bad flag syntax: " + s);
      }
      // Splits at the first "=", so "--set=a=b" gives name "set" and value "a=b". "--set=" gives
      // an empty value, which hasValue tells apart from no value at all.
      size_t eq = name.find('=');
      bool hasValue = eq != std::string::npos;
      std::string value;
      if (hasValue) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      Flag* f = flag(name);
      if (!f) {
        if (!skipUnknown) return Error("unknown flag: --" + name);
        if (!hasValue) skipUnknownValue();
        continue;
      }
      if (!hasValue) {
        // Such a flag never takes the next word: "--all false" with a bool flag sets it to "true"
        // and leaves "false" as a positional argument. Another value needs the "=" form.
        if (!f->noOptDefVal.empty()) {
          value = f->noOptDefVal;
        } else if (i < args.size()) {
          value = args[i++];  // taken even when it starts with "-": "--env --help"
        } else {
          if (lenient) continue;
          return Error("flag needs an argument: " + s);
        }
      }
      if (Error e = detail::setFlagValue(*f, value); e && !lenient) return e;
      continue;
    }
    // One or more shorthands: "-abc", "-Cfile", "-C file", "-C=file".
    std::string sh = s.substr(1);
    // Each round either removes one letter or uses up the whole rest. With bool a and string C,
    // "-aCfile" sets a, then gives C the value "file".
    while (!sh.empty()) {
      char c = sh[0];
      Flag* f = shorthandFlag(c);
      if (!f) {
        if (!skipUnknown) return Error(fmt::format("unknown shorthand flag: {} in -{}", quoteChar(c), sh));
        // For an unknown letter written "-x=value" the rest is its value, not more shorthands, so
        // the word is dropped.
        if (sh.size() > 2 && sh[1] == '=') break;
        sh.erase(0, 1);
        // Just the last unknown letter of a group can own the next word; letters before it are
        // followed by other shorthands.
        if (sh.empty()) skipUnknownValue();
        continue;
      }
      std::string value;
      // Tested before noOptDefVal so that "-a=false" can switch off a bool. The size test requires
      // at least one character after the "=".
      if (sh.size() > 2 && sh[1] == '=') {
        value = sh.substr(2);
        sh.clear();
      } else if (!f->noOptDefVal.empty()) {
        value = f->noOptDefVal;
        sh.erase(0, 1);
      } else if (sh.size() > 1) {
        value = sh.substr(1);
        sh.clear();
      } else if (i < args.size()) {
        value = args[i++];
        sh.clear();
      } else {
        if (lenient) break;
        return Error(fmt::format("flag needs an argument: {} in -{}", quoteChar(c), sh));
      }
      if (Error e = detail::setFlagValue(*f, value); e && !lenient) return e;
    }
  }
  return {};
}

Error Command::parseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional) {
  ParseOutcome out;
  Error e = parseArgs(args, out, false);
  positional = std::move(out.positional);
  return e;
}

// ---- texts ----

std::string Command::usageString() {
  // Has to come before useLine() and localFlags(), which both depend on the help flag being
  // present.
  ensureHelpFlag();
  if (!parent_) ensureHelpCommand();
  std::string s = "Usage:";
  const bool subs = hasAvailableSubCommands();
  if (runnable()) s += "\n  " + useLine();
  if (subs) s += "\n  " + commandPath() + " [command]";
  if (!aliases.empty()) s += "\n\nAliases:\n  " + nameAndAliases();
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (subs) {
    s += "\n\nAvailable Commands:";
    std::vector<Command*> listed;
    // Minimum column width, which grows with the longest listed name: a name of 14 characters
    // moves all descriptions to the same later column.
    size_t pad = 11;
    for (Command* c : sortedCommands()) {
      // isAvailableCommand() rejects the library's help command, so the name test brings it back
      // into the list.
      if (!c->isAvailableCommand() && c->name() != "help") continue;
      listed.push_back(c);
      pad = std::max(pad, c->name().size());
    }
    for (Command* c : listed) s += fmt::format("\n  {:<{}} {}", c->name(), pad, c->short_);
  }
  FlagSet& local = localFlags();
  if (hasVisible(local)) s += "\n\nFlags:\n" + detail::trimRightSpace(local.flagUsages());
  FlagSet& inherited = inheritedFlags();
  if (hasVisible(inherited)) s += "\n\nGlobal Flags:\n" + detail::trimRightSpace(inherited.flagUsages());
  if (subs) s += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::helpString() {
  std::string s;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) s = detail::trimRightSpace(text) + "\n\n";
  // A command that neither runs nor has children gets its description alone. The children test
  // also counts hidden ones.
  if (runnable() || !children_.empty()) s += usageString();
  return s;
}

Error Command::help() {
  outOrStdout() << helpString();
  return {};
}

std::ostream& Command::outOrStdout() {
  for (Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cout;
}

std::ostream& Command::errOrStderr() {
  for (Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return std::cerr;
}

// Shares the out_ writer with outOrStdout() and differs only in the fallback, so redirecting
// output with setOut() also captures these texts.
std::ostream& Command::outOrStderr() {
  for (Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cerr;
}

// ---- the help and completion request commands ----

void Command::ensureHelpCommand() {
  if (parent_) return root().ensureHelpCommand();
  // May be called repeatedly, and both execute() and usageString() do so. A "help" child or alias
  // defined by the program takes precedence.
  if (helpCommand_ || !hasRealSubCommands() || findChild("help")) return;
  auto h = std::make_unique<Command>("help [command]", "Help about any command");
  h->long_ = "Help provides help for any command in the application.\nSimply type " + name() +
             " help [path to command] for full details.";
  h->runE = [](Command& c, const std::vector<std::string>& args) -> Error {
    Command& r = c.root();
    // Uses the same search as a normal run, so aliases work here too. With no words it returns the
    // root itself, and "help" prints the root's help.
    auto found = r.find(args);
    if (!found) {
      c.outOrStderr() << "Unknown help topic " << goList(args) << "\n";
      c.outOrStderr() << r.usageString();
      return {};
    }
    found->first->ensureHelpFlag();
    return found->first->help();
  };
  h->validArgsFunction = [](Command& c, const std::vector<std::string>& args, const std::string& toComplete) {
    Completions out;
    // Set before the search so that file names are not offered even when the words name no
    // command.
    out.directive = CompNoFileComp;
    auto found = c.root().find(args);
    if (!found) return out;
    // Candidates are the direct children of the command reached so far: after "help projects" they
    // are the sub-commands of projects. The text after the tab is the description.
    for (Command* sub : found->first->sortedCommands())
      if ((sub->isAvailableCommand() || sub->isHelpCommand()) && startsWith(sub->name(), toComplete))
        out.values.push_back(sub->name() + "\t" + sub->short_);
    return out;
  };
  helpCommand_ = &addCommand(std::move(h));
}

void Command::ensureCompletionCommands() {
  if (parent_) return root().ensureCompletionCommands();
  for (bool withDesc : {true, false}) {
    std::string n = withDesc ? "__complete" : "__completeNoDesc";
    if (findChild(n)) continue;
    auto c = std::make_unique<Command>(n + " [command-line]",
                                       "Request shell completion choices for the specified command-line");
    c->long_ = n +
               " is a special command that is used by the shell completion logic\n"
               "to request completion choices for the specified command-line.";
    c->hidden = true;
    // The words being completed contain flags of other commands; parsing them here would fail or
    // change this command's own flags.
    c->disableFlagParsing = true;
    c->runE = [withDesc](Command& cmd, const std::vector<std::string>& args) -> Error {
      return cmd.root().printCompletions(args, withDesc);
    };
    addCommand(std::move(c));
  }
}

// ---- execution ----

void Command::onInitialize(std::function<void()> f) { initializers().push_back(std::move(f)); }
void Command::resetInitializers() { initializers().clear(); }

// Walks down the tree one name at a time and returns the deepest command reached, with the words
// left for it. Fails only if that command has real sub-commands, no argument rule and a leftover
// word.
Result<std::pair<Command*, std::vector<std::string>>> Command::find(const std::vector<std::string>& args) {
  // The first word that is neither a flag nor the value of one names the next command.
  auto firstWord = [](Command* c, const std::vector<std::string>& words) -> long {
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& s = words[i];
      if (s == "--") break;
      if (!s.empty() && s[0] == '-') {
        // Skips the value as well, otherwise it could be mistaken for a command name.
        if (c->takesValue(s)) ++i;
        continue;
      }
      if (!s.empty()) return static_cast<long>(i);
    }
    return -1;
  };
  Command* cur = this;
  std::vector<std::string> rest = args;
  while (true) {
    if (!cur->disableFlagParsing) cur->ensureHelpFlag();  // "-h" is a switch, it takes no value
    long i = firstWord(cur, rest);
    if (i < 0) break;
    Command* next = cur->findChild(rest[static_cast<size_t>(i)]);
    if (!next) break;
    // Removes just the name, so flags typed before it stay for the final command to parse.
    // "--debug projects list", with a bool flag debug, ends at list with "--debug" left.
    rest.erase(rest.begin() + i);
    cur = next;
  }
  // An explicit argument rule turns this check off and leaves the judgement to runFlow(). Without
  // one, a stray word on a group is taken for a mistyped command.
  if (!cur->args && cur->hasRealSubCommands()) {
    long i = firstWord(cur, rest);
    if (i >= 0) {
      const std::string& w = rest[static_cast<size_t>(i)];
      return failf("unknown command {} for {}{}", goQuote(w), goQuote(cur->commandPath()), cur->suggestionsFor(w));
    }
  }
  return std::pair{cur, std::move(rest)};
}

Error Command::execute() {
  if (parent_) return root().execute();
  // Both steps precede find(), which can only match commands already in the tree. Called on a
  // sub-command, execute() restarts at the root.
  ensureHelpCommand();
  ensureCompletionCommands();
  const std::vector<std::string> args = argsSet_ ? args_ : processArguments();
  auto found = find(args);
  Error err;
  // If the search fails, the error goes to the root's error writer; otherwise to that of the
  // command found.
  Command* cmd = this;
  if (!found) {
    err = found.error();
  } else {
    cmd = found->first;
    err = cmd->executeWith(found->second);
  }
  // The message may quote the factory or the agent: its control characters are shown, not obeyed.
  // It may also quote an address with a password in it, and ends up in pasted reports as logs do.
  if (err) cmd->errOrStderr() << "Error: " << escapeControls(maskUserInfo(err.message())) << "\n";
  return err;
}

// Help and version are answered before the hooks, the argument rule and the required flags, so
// "--help" works on an otherwise incomplete line. A parse error still comes first: an unknown flag
// beats "--help" on the same line.
Error Command::executeWith(const std::vector<std::string>& args) {
  ensureHelpFlag();
  std::vector<std::string> positional;
  if (disableFlagParsing) {
    positional = args;
  } else {
    if (Error e = parseFlags(args, positional)) return e;
    Flag* h = flag("help");
    // The type test matters because a program may define its own "help" flag of another type,
    // which must not trigger the help text.
    if (h && h->type == FlagType::Bool && h->b) return help();
    if (!version.empty()) {
      Flag* v = flag("version");
      if (v && v->type == FlagType::Bool && v->b) {
        outOrStdout() << name() << " version " << version << "\n";
        return {};
      }
    }
  }
  if (!runnable()) return help();
  // By index: a hook may register another one.
  for (size_t i = 0; i < initializers().size(); ++i) {
    // Copied because a hook that registers another may make the vector reallocate and move the
    // function being run.
    auto hook = initializers()[i];
    hook();
  }
  return runFlow(positional);
}

// Skips parsing, the --help and --version answers and the onInitialize hooks; a caller that relies
// on those hooks must run their work itself.
Error Command::executeFound(const std::vector<std::string>& args) {
  ensureHelpFlag();
  if (!runnable()) return help();
  return runFlow(args);
}

Error Command::runFlow(const std::vector<std::string>& a) {
  // Each function member is copied just before its call: an earlier hook may have replaced it.
  if (args) {
    ArgsRule rule = args;
    if (Error e = rule(*this, a)) return e;
  }
  for (Command* p = this; p; p = p->parent_) {
    if (!p->persistentPreRunE) continue;
    // The hook may belong to an ancestor but receives the command being run. The loop stops after
    // the first one found, so a command's own hook replaces its ancestors' hooks.
    RunFn pre = p->persistentPreRunE;
    if (Error e = pre(*this, a)) return e;
    break;
  }
  if (preRunE) {
    RunFn pre = preRunE;
    if (Error e = pre(*this, a)) return e;
  }
  // Without flag parsing nothing typed could mark a flag as changed, so the check would fail on
  // every required flag.
  if (!disableFlagParsing) {
    std::vector<std::string> missing;
    // Comes after the pre-runs, so a value they store through FlagSet::set() satisfies the
    // requirement.
    for (FlagSet* fs : {&localFlags(), &inheritedFlags()})
      for (const Flag* f : fs->flags_)
        if (f->required && !f->changed) missing.push_back(f->name);
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      // unique() drops adjacent duplicates only, which is why the names are sorted first; sorting
      // also makes the message independent of definition order.
      missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
      return Error("required flag(s) \"" + joinQuoted(missing) + "\" not set");
    }
  }
  // Tested again although the callers checked runnable(), since a pre-run may have cleared the
  // handler in the meantime.
  if (!runE) return help();
  RunFn run = runE;
  return run(*this, a);
}

// ---- argument rules ----

ArgsRule NoArgs() {
  // Words the argument as an unknown command, matching the text of find(), though without
  // suggestions.
  return [](Command& c, const std::vector<std::string>& a) -> Error {
    if (!a.empty()) return Error::make("unknown command {} for {}", goQuote(a[0]), goQuote(c.commandPath()));
    return {};
  };
}

ArgsRule ArbitraryArgs() {
  return [](Command&, const std::vector<std::string>&) -> Error { return {}; };
}

ArgsRule ExactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) != n) return Error::make("accepts {} arg(s), received {}", n, a.size());
    return {};
  };
}

ArgsRule MinimumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) < n)
      return Error::make("requires at least {} arg(s), only received {}", n, a.size());
    return {};
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) > n) return Error::make("accepts at most {} arg(s), received {}", n, a.size());
    return {};
  };
}

// Both bounds are inclusive: RangeArgs(1, 2) accepts one or two arguments and rejects none or
// three.
ArgsRule RangeArgs(int lo, int hi) {
  return [lo, hi](Command&, const std::vector<std::string>& a) -> Error {
    int n = static_cast<int>(a.size());
    if (n < lo || n > hi) return Error::make("accepts between {} and {} arg(s), received {}", lo, hi, n);
    return {};
  };
}

ArgsRule OnlyValidArgs() {
  return [](Command& c, const std::vector<std::string>& a) -> Error {
    // An empty list means no restriction, not that every argument is refused. The list is read
    // from the command when the rule runs, so it may be filled in after the rule is assigned.
    if (c.validArgs.empty()) return {};
    for (const std::string& v : a) {
      bool ok = false;
      // A valid argument may carry a description after a tab.
      for (const std::string& va : c.validArgs)
        if (va.substr(0, va.find('\t')) == v) ok = true;
      if (!ok) return Error::make("invalid argument {} for {}", goQuote(v), goQuote(c.commandPath()));
    }
    return {};
  };
}

ArgsRule MatchAll(std::vector<ArgsRule> rules) {
  return [rules = std::move(rules)](Command& c, const std::vector<std::string>& a) -> Error {
    // Rules run in the order given and the first error ends the check, so put the one with the
    // clearest message first. Empty entries are skipped, as calling an empty std::function throws.
    for (auto& r : rules)
      if (r)
        if (Error e = r(c, a)) return e;
    return {};
  };
}

}  // namespace vn::cli
