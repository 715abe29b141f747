// Preparing a host for local builds: `local secrets-init` (the template of a project
// environment's secrets file).
#pragma once

#include "core/error.h"

namespace vn::cmd {

class Ctx;

// Handler of `local secrets-init <prj-ID>`: a JSON object with every secret key of the project
// environment mapped to "_TO_COMPLETE_", in <current directory>/<slug>_secrets.json or in
// --secrets-file, mode 0600; an existing file is replaced only after "y" (or with --force), the
// end of the input being no answer. No secret: a warning in the log and no file.
Error localSecretsInit(Ctx& x);

}  // namespace vn::cmd
