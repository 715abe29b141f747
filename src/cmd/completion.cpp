/*
 * Registers a hidden command that prints a shell completion script, and offers a filter for lists
 * of completion candidates. The command's handler goes back to the root command to generate the
 * script, so the script covers the whole command tree, and writes it to the command's own output
 * stream. The filter works on its arguments alone and shares no state with the command.
 */
#include <iostream>
#include <unordered_set>

#include "cmd/root.h"

namespace vn::cmd {

namespace {
const char* const kCompletionLong = R"(To load completions:

Bash:

  $ source <(vn-cli completion bash)

  # To load completions for each session, execute once:
  # Linux:
	$ vn-cli completion bash > /etc/bash_completion.d/vn-cli
  # MacOS:
	$ vn-cli completion bash > /usr/local/etc/bash_completion.d/vn-cli

Zsh:

  # If shell completion is not already enabled in your environment,
  # you will need to enable it.  You can execute the following once:

  $ echo "autoload -U compinit; compinit" >> ~/.zshrc

  # To load completions for each session, execute once:
  $ vn-cli completion zsh > "${fpath[1]}/_vn-cli"

  # You will need to start a new shell for this setup to take effect.

Fish:

  $ vn-cli completion fish | source

  # To load completions for each session, execute once:
  $ vn-cli completion fish > ~/.config/fish/completions/vn-cli.fish
)";
}  // namespace

void initCompCmd(cli::Command& root) {
  auto c = std::make_unique<cli::Command>("completion [bash|zsh|fish|powershell]", "Generate completion script");
  c->long_ = kCompletionLong;
  c->hidden = true;
  c->disableFlagsInUseLine = true;
  c->validArgs = {"bash", "zsh", "fish", "powershell"};
  // Both checks must pass before the handler runs, so args.at(0) exists and is one of validArgs. A
  // shell added to that list also needs a branch in runE: without one the command would print
  // nothing and still succeed.
  c->args = cli::MatchAll({cli::ExactArgs(1), cli::OnlyValidArgs()});
  c->runE = [](cli::Command& cmd, const std::vector<std::string>& args) -> Error {
    cli::Command& r = cmd.root();
    std::ostream& out = cmd.outOrStdout();
    const std::string& shell = args.at(0);
    if (shell == "bash")
      out << r.genBashCompletion(true);
    else if (shell == "zsh")
      out << r.genZshCompletion(true);
    else if (shell == "fish")
      out << r.genFishCompletion(true);
    else if (shell == "powershell")
      out << r.genPowerShellCompletion(false);
    out.flush();
    return {};
  };
  root.addCommand(std::move(c));
}

// Drops duplicates, then the entries of leaveOut. A removed entry is overwritten by the last one,
// so order is not kept: {a, b, a, c, d} without {b} becomes {a, d, c}.
std::vector<std::string> cleanCompletionTab(const std::vector<std::string>& candidates,
                                            const std::vector<std::string>& leaveOut) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& c : candidates)
    if (seen.insert(c).second) out.push_back(c);
  for (const auto& x : leaveOut) {
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == x) {
        out[i] = out.back();
        out.pop_back();
        // One hit is enough, since the first pass left each value in the list once.
        break;
      }
    }
  }
  return out;
}

}  // namespace vn::cmd
