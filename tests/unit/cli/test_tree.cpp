/*
 * Builds a fixed command tree in which most handlers do no work but append a text to the calls
 * list of the Tree, so a test can see what ran and with which arguments. Completion functions
 * return fixed candidates with different directives, which gives the shells something known to ask
 * for. buildTree() hands the whole structure to its caller, and the handlers keep a plain pointer
 * to it, so the Tree must outlive any execution. runAsProgram() builds the same tree in a separate
 * process and runs one command line on it.
 */
#include "test_tree.h"

#include <iostream>

namespace vn::cli::testing {

namespace {
// {"a", "b"} gives "a|b". An empty list and a list holding one empty string both give empty text.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

// The handler holds t without owning it. It records the path of the command that really ran, so an
// alias or a wrong match becomes visible in calls.
RunFn recorder(Tree* t) {
  return [t](Command& c, const std::vector<std::string>& args) -> Error {
    t->calls.push_back("run:" + c.commandPath() + ":" + join(args));
    return {};
  };
}
}  // namespace

std::unique_ptr<Tree> buildTree() {
  auto t = std::make_unique<Tree>();
  // Handlers capture this pointer and not the local t. Returning the unique_ptr moves only the
  // ownership; the Tree keeps its address.
  Tree* tp = t.get();
  t->root = std::make_unique<Command>("vn-cli", "Command line tool for velnora platform");
  Command& root = *t->root;
  root.version = "4.2.1 (2026-06-30_163442)";
  root.persistentFlags().String("config", "C", "", "Config file");
  root.persistentFlags().String("loglevel", "L", "warn", "Logging level");
  root.persistentFlags().String("env", "E", "", "Set the target environment");
  root.persistentFlags().Bool("nopager", "F", false, "Never page");
  root.persistentFlags().Bool("internal-debug", "", false, "Hidden switch").hidden = true;
  (void)root.registerFlagCompletionFunc("env", [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completions{{"prod\tProduction", "staging"}, CompNoFileComp};
  });

  auto projects = std::make_unique<Command>("projects", "Projects commands group");
  projects->aliases = {"prj"};

  auto list = std::make_unique<Command>("list", "List projects");
  list->flags().Bool("verbose", "v", false, "Verbose output");
  list->flags().StringSlice("filter", "", {}, "Filters");
  list->flags().StringArray("tag", "t", {}, "Tags");
  list->runE = recorder(tp);
  projects->addCommand(std::move(list));

  auto get = std::make_unique<Command>("get [project]", "Get one project");
  get->runE = recorder(tp);
  // Records the request as well, so tests can check which earlier arguments and which partial word
  // reached the function.
  get->validArgsFunction = [tp](Command&, const std::vector<std::string>& args, const std::string& toComplete) {
    tp->calls.push_back("complete-get:" + join(args) + ":" + toComplete);
    return Completions{{"alpha\tFirst project", "beta", "gamma"}, CompNoFileComp};
  };
  projects->addCommand(std::move(get));

  auto add = std::make_unique<Command>("add", "Create a project");
  add->flags().String("name", "n", "", "Name of the project");
  add->flags().String("build-type", "", "standard_build_cross", "Build type");
  add->flags().String("key", "k", "", "A key=value pair");
  add->flags().String("addr", "", "", "Address of the builder");
  add->flags().String("file", "f", "", "A file");
  add->flags().String("dir", "", "", "A directory");
  add->flags().String("fail", "", "", "Completion that fails");
  add->flags().String("ordered", "", "", "Values in a fixed order");
  (void)add->markFlagRequired("name");
  add->runE = recorder(tp);
  // add is null after the move, so the completion functions are registered through the reference
  // to the command in the tree.
  Command& addRef = projects->addCommand(std::move(add));
  // The values are captured by copy because the returned function outlives this call. It ignores
  // the partial word and returns all its candidates, so narrowing them, as from "rem" to
  // "remote:9000", happens outside it.
  auto fixed = [](std::vector<std::string> v, int d) {
    return [v, d](Command&, const std::vector<std::string>&, const std::string&) { return Completions{v, d}; };
  };
  (void)addRef.registerFlagCompletionFunc(
      "build-type", fixed({"emulated_build", "accel_build_cross", "standard_build_cross"}, CompNoFileComp));
  (void)addRef.registerFlagCompletionFunc("key", fixed({"key="}, CompNoSpace | CompNoFileComp));
  (void)addRef.registerFlagCompletionFunc("addr", fixed({"localhost:8080", "remote:9000"}, CompNoFileComp));
  (void)addRef.registerFlagCompletionFunc("file", fixed({"json"}, CompFilterFileExt));
  (void)addRef.registerFlagCompletionFunc("dir", fixed({}, CompFilterDirs));
  (void)addRef.registerFlagCompletionFunc("fail", fixed({"never"}, CompError));
  (void)addRef.registerFlagCompletionFunc("ordered", fixed({"zulu", "alpha", "mike"}, CompNoFileComp | CompKeepOrder));

  auto secret = std::make_unique<Command>("secret-ops", "Hidden administration");
  secret->hidden = true;
  secret->runE = recorder(tp);
  projects->addCommand(std::move(secret));
  root.addCommand(std::move(projects));

  auto releases = std::make_unique<Command>("project-releases", "Released projects commands group");
  auto rlist = std::make_unique<Command>("list", "List released projects");
  rlist->runE = recorder(tp);
  releases->addCommand(std::move(rlist));
  root.addCommand(std::move(releases));

  auto local = std::make_unique<Command>("local", "Local builder commands group");
  auto package = std::make_unique<Command>("package", "Local packages");
  auto build = std::make_unique<Command>("build", "Build a package locally");
  // The shell tests type this flag as --package-active-branch; the normalisation function set
  // below maps that to "branch".
  build->flags().String("branch", "b", "", "Branch to build");
  build->runE = recorder(tp);
  package->addCommand(std::move(build));
  local->addCommand(std::move(package));
  root.addCommand(std::move(local));

  auto completion = std::make_unique<Command>("completion [bash|zsh|fish|powershell]", "Generate completion script");
  completion->hidden = true;
  completion->disableFlagsInUseLine = true;
  completion->validArgs = {"bash", "zsh", "fish", "powershell"};
  // The handler reads args[0] without a check and relies on this validation: exactly one argument,
  // taken from validArgs.
  completion->args = MatchAll({ExactArgs(1), OnlyValidArgs()});
  completion->runE = [](Command& c, const std::vector<std::string>& args) -> Error {
    // The scripts have to describe the whole program, so they are generated from the root and not
    // from this subcommand.
    Command& r = c.root();
    if (args[0] == "bash") c.outOrStdout() << r.genBashCompletion(true);
    if (args[0] == "zsh") c.outOrStdout() << r.genZshCompletion(true);
    if (args[0] == "fish") c.outOrStdout() << r.genFishCompletion(true);
    if (args[0] == "powershell") c.outOrStdout() << r.genPowerShellCompletion(false);
    return {};
  };
  root.addCommand(std::move(completion));

  auto zorvik = std::make_unique<Command>("zorvik", "Run the packaging tool");
  // Words after this command, flags included, go to the handler unparsed.
  zorvik->disableFlagParsing = true;
  zorvik->runE = recorder(tp);
  root.addCommand(std::move(zorvik));

  root.setGlobalNormalizationFunc([](const FlagSet&, const std::string& name) {
    return name == "package-active-branch" ? std::string("branch") : name;
  });
  return t;
}

int runAsProgram(int argc, char** argv) {
  auto t = buildTree();
  // Skips the program name, as setArgs expects only the words after it.
  std::vector<std::string> args(argv + 1, argv + argc);
  t->root->setArgs(args);
  Error e = t->root->execute();
  std::cout.flush();
  // The exit status is the only sign of failure given to the caller.
  return e ? 1 : 0;
}

}  // namespace vn::cli::testing
