// The command kit: the one way every command family declares its commands.
//
// A family file reads as a table: one `CommandSpec` per command, handed to `add` (a leaf) or
// `group` (a group that prints its help when run alone). The connections a command needs are a
// typed value (`Needs`) from which the annotations the pre-run reads are written, so no family
// spells an annotation by hand. Handlers take a `Ctx`: the printer and the API clients the
// command declared are there, already checked, and flags are read through it, typed, with the
// one logged error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace vn::printer {
class VNPrinter;
}
namespace vn::bckapi {
class VNBCKAPI;
}
namespace vn::ladapi {
class VNLADAPI;
}

namespace vn::cmd {

struct State;

// What a command needs opened before its handler runs. The default is the factory's REST
// connection, as for every command the tree does not mark otherwise.
class Needs {
 public:
  enum Bits : unsigned {
    kNoFactory = 1u << 0,      // never the factory: help-like, local files only
    kEvents = 1u << 1,         // waits for factory events: the event websocket too
    kLocalBuilder = 1u << 2,   // the local-builder agent
    kCompleteArgs = 1u << 3,   // completing the positional arguments asks the factory
    kCompleteFlags = 1u << 4,  // completing a flag value asks the factory
  };
  constexpr Needs() = default;
  constexpr explicit Needs(unsigned bits) : bits_(bits) {}
  constexpr Needs operator|(Needs o) const { return Needs(bits_ | o.bits_); }
  constexpr bool has(Bits b) const { return (bits_ & b) != 0; }
  constexpr bool factory() const { return !has(kNoFactory); }
  constexpr bool localBuilder() const { return has(kLocalBuilder); }

 private:
  unsigned bits_ = 0;
};

namespace need {
inline constexpr Needs factory{};                           // REST only, no annotation written
inline constexpr Needs nothing{Needs::kNoFactory};          // no connection at all
inline constexpr Needs events{Needs::kEvents};              // REST and the event websocket
inline constexpr Needs localBuilder{Needs::kLocalBuilder};  // the agent (the factory record too)
inline constexpr Needs completeArgs{Needs::kCompleteArgs};
inline constexpr Needs completeFlags{Needs::kCompleteFlags};
}  // namespace need

// Handed to every handler and own pre-run. Lives for one call.
class Ctx {
 public:
  Ctx(cli::Command& c, const std::vector<std::string>& a, printer::VNPrinter& p,
      std::shared_ptr<bckapi::VNBCKAPI> factory, std::shared_ptr<ladapi::VNLADAPI> local);

  cli::Command& cmd;
  const std::vector<std::string>& args;
  printer::VNPrinter& out;

  State& st() const;
  // The clients of the connections the command declared; the kit checked them before the call.
  // Asking for one the command did not declare is a fault of the program, reported as such.
  bckapi::VNBCKAPI& factory() const;
  ladapi::VNLADAPI& local() const;
  const std::shared_ptr<bckapi::VNBCKAPI>& factoryPtr() const { return factory_; }
  const std::shared_ptr<ladapi::VNLADAPI>& localPtr() const { return local_; }

  // Flags, read once each where the handler needs them. A flag that cannot be read logs
  // `a problem occurred while getting the  "--<name>" flag` and returns the read error.
  Result<std::string> text(const std::string& name) const;
  Result<bool> flag(const std::string& name) const;
  Result<long long> number(const std::string& name) const;
  Result<std::vector<std::string>> list(const std::string& name) const;      // comma-split list
  Result<std::vector<std::string>> repeated(const std::string& name) const;  // one per occurrence
  // True when the flag was given on the command line.
  bool given(const std::string& name) const;

 private:
  std::shared_ptr<bckapi::VNBCKAPI> factory_;
  std::shared_ptr<ladapi::VNLADAPI> local_;
};

// The same readings for code that holds the command rather than a context (the record
// builders): a flag that cannot be read logs, and the read error is returned.
Result<std::string> textFlag(cli::Command& c, const std::string& name);
Result<std::vector<std::string>> listFlag(cli::Command& c, const std::string& name);   // comma-split
Result<std::vector<std::string>> arrayFlag(cli::Command& c, const std::string& name);  // repeated

using Handler = std::function<Error(Ctx&)>;

struct CommandSpec {
  std::string use = {};
  std::vector<std::string> aliases = {};
  std::string shortHelp = {};
  std::string longHelp = {};
  Handler run = {};  // none: a group, which prints its help when run alone
  Needs needs = {};
  Handler preRun = {};  // the command's own pre-run (event subscriptions, mostly)
  cli::CompletionFn completeArgs = {};
  bool hidden = false;
};

// Builds one command from its spec: texts, handler and pre-run behind the Ctx wrapper, and the
// annotations that `needs` stands for.
std::unique_ptr<cli::Command> make(CommandSpec spec);
// Builds it and attaches it under parent; returns the attached command, to add flags to.
cli::Command& add(cli::Command& parent, CommandSpec spec);

// Adders for the flags that recur across families, with their one help text.
void addVerbose(cli::Command& c);
void addForce(cli::Command& c);

// Marks a flag required / registers its value completion. The flag must exist on the command:
// a tree built otherwise is a fault of the program, reported at once.
void requireFlag(cli::Command& c, const std::string& name);
void completeFlag(cli::Command& c, const std::string& name, cli::CompletionFn f);

// The process-wide printer; an error when the pre-run has not made it (only code running
// outside a command, such as completion providers, can meet that).
Result<printer::VNPrinter*> cliPrinter();
// The factory client when the pre-run opened it.
Result<std::shared_ptr<bckapi::VNBCKAPI>> factoryAPI();

}  // namespace vn::cmd
