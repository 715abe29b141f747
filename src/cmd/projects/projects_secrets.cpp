// The secrets of a project's environment. Values are only ever sent: no listing, raw or not,
// carries one back to the terminal.
#include <nlohmann/json.hpp>

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }
void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }

// One page of secrets as the pager takes it; its JSON form drops the values, whatever the
// factory sent.
struct SecretsPage {
  List<VNSecret> items;
  ojson toJson() const {
    ojson all = ojson::array();
    for (const auto& s : items) {
      ojson one = vnapiv1::toJson(s);
      one.erase("data");
      all.push_back(std::move(one));
    }
    return all;
  }
};

// The environment project the `env` setting selects in the family of the project named first.
Result<UUID> envProjectOf(const std::vector<std::string>& args) {
  auto project = genericGetPrjFromArgs(args, false);
  if (!project) return fail(project.error());
  return getEnvPrjUUIDFromGlobalEnv(*project);
}

}  // namespace

Error displaySecretsList(const List<VNSecret>& page, bool, printer::TabWriter& w) {
  if (page.empty()) return {};
  // Written directly: repeated on every page, and --noheader leaves it.
  w.println("Key\t Created_at");
  for (const auto& s : page) {
    if (Error e = w.println(displayText(s.Key), "\t", s.CreatedAt)) return e;
  }
  return {};
}

Error listProjectSecrets(Ctx& x) {
  auto env = envProjectOf(x.args);
  if (!env) return env.error();
  printer::PrintPagesParam<SecretsPage> param;
  param.Verbose = false;
  param.NbLinesPerObj = 1;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<SecretsPage>> {
    VNSecrets reply;
    if (Error e = x.factory().ProjectSecretsListByPage(*env, reply, page, perPage)) return fail(e);
    printer::Page<SecretsPage> got;
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(reply.Secrets);
    return got;
  };
  param.DisplayCB = [](const SecretsPage& p, bool v, printer::TabWriter& w) {
    return displaySecretsList(p.items, v, w);
  };
  // The page holds the terminal's rows less the two of the header line and the prompt.
  return x.out.InteractivelyPrintPages(param, true);
}

Error addProjectSecret(Ctx& x) {
  banner(x.out, "-- Secret creation requested by user --");
  auto env = envProjectOf(x.args);
  if (!env) return env.error();
  auto key = getNThArg(2, x.args, "no name given in the 'secrets add' command",
                       "a name is mandatory for the 'secrets add' command, please provide one");
  if (!key) return key.error();
  auto value = x.text("value");
  if (!value) return value.error();
  VNSecret secret;
  secret.Key = *key;
  secret.Data = JsonValue(ojson(*value));

  step(x.out, "Request the factory to add the secret...\t");
  // The reply echoes the secret: it is not printed, not even raw.
  VNSecret reply;
  return stepResult(x.out, x.factory().ProjectSecretCreate(*env, secret, &reply));
}

Error deleteProjectSecrets(Ctx& x) {
  banner(x.out, "-- Secret deletion requested by user --");
  auto env = envProjectOf(x.args);
  if (!env) return env.error();
  auto key = getNThArg(2, x.args, "no name given in the 'secrets delete' command",
                       "a name is mandatory for the 'secrets delete' command, please provide one");
  if (!key) return key.error();
  step(x.out, "Request the factory to delete the secret...\t");
  return stepResult(x.out, x.factory().ProjectSecretDelete(*env, *key));
}

cli::Completions getStdProjectsOrSecretsAsTab(cli::Command&, const std::vector<std::string>& args,
                                              const std::string& toComplete) {
  if (args.empty()) return mainGetListPrjsAsTab({VNProjectTypeStandard}, toComplete);
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  auto env = envProjectOf(args);
  if (!env) return out;
  auto api = factoryAPI();
  if (!api) return out;
  VNSecrets all;
  if (Error e = (*api)->ProjectSecretsListAll(*env, all)) return out;
  for (const auto& s : all.Secrets) out.values.push_back(s.Key);
  return out;
}

}  // namespace vn::cmd
