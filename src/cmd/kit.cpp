/*
 * Turns command specs into runnable commands and gives their handlers checked access to the
 * printer, the API clients and the flags. Building a command writes its declared needs as
 * annotations and wraps its handler; when the command runs, the wrapper fetches the printer and
 * the declared clients from the shared state and passes them on in a Ctx. The connections
 * therefore have to be open before the wrapper runs, or it returns an error without calling the
 * handler. Mistakes in how a command is declared end the process instead.
 */
#include "cmd/kit.h"

#include <cstdlib>

#include "cmd/questions.h"
#include "cmd/root.h"
#include "cmd/state.h"
#include "printer/printer.h"

namespace vn::cmd {

Ctx::Ctx(cli::Command& c, const std::vector<std::string>& a, printer::VNPrinter& p,
         std::shared_ptr<bckapi::VNBCKAPI> factory, std::shared_ptr<ladapi::VNLADAPI> local)
    : cmd(c), args(a), out(p), factory_(std::move(factory)), local_(std::move(local)) {}

State& Ctx::st() const { return state(); }

namespace {

// Aborts because the accessors below return references and have no way to report a missing client;
// [[noreturn]] tells the compiler that their dereference is reached only with a client present.
[[noreturn]] void undeclared(const char* what, const cli::Command& c) {
  state().cliLogger.errorf("internal error: '{}' uses the {} without declaring it", c.use, what);
  std::abort();
}

template <class T>
Result<T> logged(Result<T> v, const std::string& name) {
  // The result passes through unchanged. The failure is logged here, so callers just return the
  // error.
  if (!v) logFlagError(name);
  return v;
}

}  // namespace

bckapi::VNBCKAPI& Ctx::factory() const {
  if (!factory_) undeclared("factory connection", cmd);
  return *factory_;
}

ladapi::VNLADAPI& Ctx::local() const {
  if (!local_) undeclared("local-builder connection", cmd);
  return *local_;
}

Result<std::string> textFlag(cli::Command& c, const std::string& name) {
  return logged(c.flags().getString(name), name);
}
Result<std::vector<std::string>> listFlag(cli::Command& c, const std::string& name) {
  return logged(c.flags().getStringSlice(name), name);
}
Result<std::vector<std::string>> arrayFlag(cli::Command& c, const std::string& name) {
  return logged(c.flags().getStringArray(name), name);
}

Result<std::string> Ctx::text(const std::string& name) const { return textFlag(cmd, name); }
Result<bool> Ctx::flag(const std::string& name) const { return logged(cmd.flags().getBool(name), name); }
Result<long long> Ctx::number(const std::string& name) const { return logged(cmd.flags().getInt(name), name); }
Result<std::vector<std::string>> Ctx::list(const std::string& name) const { return listFlag(cmd, name); }
Result<std::vector<std::string>> Ctx::repeated(const std::string& name) const { return arrayFlag(cmd, name); }
bool Ctx::given(const std::string& name) const {
  // An unknown name gives a null flag and so false. The changed mark also tells a flag given with
  // its default value from one left off.
  const cli::Flag* f = cmd.flag(name);
  return f && f->changed;
}

namespace {
void treeFault(const cli::Command& c, const Error& e) {
  state().cliLogger.errorf("internal error: command '{}' is built wrong: {}", c.use, e.message());
  std::abort();
}
}  // namespace

void requireFlag(cli::Command& c, const std::string& name) {
  if (Error e = c.markFlagRequired(name)) treeFault(c, e);
}

void completeFlag(cli::Command& c, const std::string& name, cli::CompletionFn f) {
  if (Error e = c.registerFlagCompletionFunc(name, std::move(f))) treeFault(c, e);
}

Result<printer::VNPrinter*> cliPrinter() {
  if (auto* p = state().cliPrinter.get()) return p;
  return fail("internal error: the printer is not initialised");
}

Result<std::shared_ptr<bckapi::VNBCKAPI>> factoryAPI() {
  if (auto api = state().factoryAPI.load()) return api;
  return fail("internal error: the factory connection is not open");
}

namespace {

// Wraps a handler: checks what the command declared and hands it over in a Ctx. The clients
// are copied once, so a shut-down on the signal thread cannot free them under the handler.
cli::RunFn wrap(Handler h, Needs needs) {
  // The handler and its needs are captured by value, since the command is run long after the spec
  // it came from is gone.
  return [h = std::move(h), needs](cli::Command& c, const std::vector<std::string>& args) -> Error {
    auto p = cliPrinter();
    if (!p) return p.error();
    std::shared_ptr<bckapi::VNBCKAPI> factory;
    std::shared_ptr<ladapi::VNLADAPI> local;
    // A client that was not declared stays null even if its connection is open, so a handler that
    // uses it is caught by Ctx::factory or Ctx::local.
    if (needs.factory()) {
      auto f = factoryAPI();
      if (!f) return f.error();
      factory = std::move(*f);
    }
    if (needs.localBuilder()) {
      local = state().localBuilderAPI.load();
      if (!local) return Error("internal error: the local-builder connection is not open");
    }
    Ctx ctx(c, args, **p, std::move(factory), std::move(local));
    return h(ctx);
  };
}

}  // namespace

std::unique_ptr<cli::Command> make(CommandSpec spec) {
  auto c = std::make_unique<cli::Command>(std::move(spec.use), std::move(spec.shortHelp));
  c->long_ = std::move(spec.longHelp);
  c->aliases = std::move(spec.aliases);
  c->hidden = spec.hidden;
  const Needs n = spec.needs;
  // The factory is the default, so only its absence is written; the other needs are written when
  // present. For example, events with completeArgs sets kAnnotBckWsConnect and kAnnotArgNeedBck
  // and leaves kAnnotBckConnect out.
  if (!n.factory()) c->annotations[kAnnotBckConnect] = "FALSE";
  if (n.has(Needs::kEvents)) c->annotations[kAnnotBckWsConnect] = "TRUE";
  if (n.has(Needs::kLocalBuilder)) c->annotations[kAnnotLadConnect] = "TRUE";
  if (n.has(Needs::kCompleteArgs)) c->annotations[kAnnotArgNeedBck] = "TRUE";
  if (n.has(Needs::kCompleteFlags)) c->annotations[kAnnotFlagNeedBck] = "TRUE";
  // An empty handler must not be wrapped: the wrapper would make runE look set, and calling it
  // would throw instead of leaving the group to print its help.
  if (spec.run) c->runE = wrap(std::move(spec.run), n);
  if (spec.preRun) c->preRunE = wrap(std::move(spec.preRun), n);
  c->validArgsFunction = std::move(spec.completeArgs);
  return c;
}

cli::Command& add(cli::Command& parent, CommandSpec spec) { return parent.addCommand(make(std::move(spec))); }

void addVerbose(cli::Command& c) { c.flags().Bool("verbose", "v", false, "[Optional] Display verbose output"); }

void addForce(cli::Command& c) {
  c.flags().Bool("force", "f", false, "When set, vn-cli does not ask for confirmation before deleting the object");
}

}  // namespace vn::cmd
