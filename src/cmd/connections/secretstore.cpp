#include "cmd/connections/secretstore.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

#include <fmt/format.h>

namespace vn::cmd::secretstore {

namespace {

// The few pieces of the libsecret 1 ABI we use, declared here so that neither glib nor
// libsecret headers are needed to build, and nothing of them is linked: the library is
// opened with dlopen when a token is first stored or read.
using gboolean = int;
using gchar = char;
using gssize = intptr_t;

enum SecretSchemaFlags : int { SECRET_SCHEMA_NONE = 0, SECRET_SCHEMA_DONT_MATCH_NAME = 1 << 1 };
enum SecretSchemaAttributeType : int { SECRET_SCHEMA_ATTRIBUTE_STRING = 0 };

struct SecretSchemaAttribute {
  const gchar* name;
  SecretSchemaAttributeType type;
};

struct SecretSchema {
  const gchar* name;
  SecretSchemaFlags flags;
  SecretSchemaAttribute attributes[32];
  int reserved;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  void* reserved7;
};

struct GError {
  uint32_t domain;  // GQuark
  int code;
  gchar* message;
};

struct SecretValue;
struct GCancellable;

constexpr const char* kCollectionDefault = "default";  // alias of the login collection
constexpr const char* kContentType = "text/plain; charset=utf8";

using StoreBinarySyncFn = gboolean (*)(const SecretSchema*, const gchar* collection, const gchar* label,
                                       SecretValue* value, GCancellable*, GError**, ...);
using LookupSyncFn = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
using PasswordFreeFn = void (*)(gchar*);
using ValueNewFn = SecretValue* (*)(const gchar* secret, gssize length, const gchar* contentType);
using ValueUnrefFn = void (*)(void*);
using ErrorFreeFn = void (*)(GError*);
using QuarkToStringFn = const gchar* (*)(uint32_t);

struct Lib {
  StoreBinarySyncFn storeBinarySync = nullptr;
  LookupSyncFn lookupSync = nullptr;
  PasswordFreeFn passwordFree = nullptr;
  ValueNewFn valueNew = nullptr;
  ValueUnrefFn valueUnref = nullptr;
  ErrorFreeFn errorFree = nullptr;
  QuarkToStringFn quarkToString = nullptr;
};

// The library stays loaded until the process ends: glib does not support being unloaded.
Result<const Lib*> loadLib() {
  static std::once_flag once;
  static Lib lib;
  static Error loadError;
  std::call_once(once, [] {
    void* h = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      loadError = Error::make("the secret store cannot be used: libsecret-1.so.0 cannot be loaded ({})",
                              why ? why : "unknown reason");
      return;
    }
    // dlsym on the handle also searches the libraries it depends on, which is where the
    // glib functions come from.
    auto sym = [&](const char* name) -> void* {
      void* p = ::dlsym(h, name);
      if (!p && !loadError)
        loadError = Error::make("the secret store cannot be used: {} is missing in libsecret", name);
      return p;
    };
    lib.storeBinarySync = reinterpret_cast<StoreBinarySyncFn>(sym("secret_password_store_binary_sync"));
    lib.lookupSync = reinterpret_cast<LookupSyncFn>(sym("secret_password_lookup_sync"));
    lib.passwordFree = reinterpret_cast<PasswordFreeFn>(sym("secret_password_free"));
    lib.valueNew = reinterpret_cast<ValueNewFn>(sym("secret_value_new"));
    lib.valueUnref = reinterpret_cast<ValueUnrefFn>(sym("secret_value_unref"));
    lib.errorFree = reinterpret_cast<ErrorFreeFn>(sym("g_error_free"));
    lib.quarkToString = reinterpret_cast<QuarkToStringFn>(sym("g_quark_to_string"));
  });
  if (loadError) return fail(loadError);
  return &lib;
}

// Generic items keyed by our two attributes. Matching ignores the schema name so that items
// stored by other tools under another schema are found too.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.freedesktop.Secret.Generic";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Turns a GError into our error and frees it. Errors of the transport (no session bus, no
// Secret Service on it) say that the store is unreachable; the others come from the store.
Error takeError(const Lib& lib, GError* err, const std::string& what) {
  std::string msg = err && err->message ? err->message : "unknown error";
  std::string domain;
  if (err && lib.quarkToString) {
    const char* d = lib.quarkToString(err->domain);
    domain = d ? d : "";
  }
  if (err) lib.errorFree(err);
  if (domain == "g-io-error-quark" || domain == "g-dbus-error-quark")
    return Error::make("the secret store (Freedesktop Secret Service on the D-Bus session bus) is unreachable: {}",
                       msg);
  return Error::make("the secret store (Freedesktop Secret Service) refused to {}: {}", what, msg);
}

}  // namespace

Error set(const std::string& service, const std::string& account, const std::string& secret) {
  auto lib = loadLib();
  if (!lib) return lib.error();
  const Lib& l = **lib;
  std::string label = fmt::format("Password for '{}' on '{}'", account, service);
  SecretValue* value = l.valueNew(secret.data(), static_cast<gssize>(secret.size()), kContentType);
  GError* err = nullptr;
  gboolean ok = l.storeBinarySync(schema(), kCollectionDefault, label.c_str(), value, nullptr, &err, "username",
                                  account.c_str(), "service", service.c_str(), static_cast<const char*>(nullptr));
  l.valueUnref(value);
  if (!ok) return takeError(l, err, fmt::format("store the secret '{}'", account));
  if (err) l.errorFree(err);
  return {};
}

Result<std::string> get(const std::string& service, const std::string& account) {
  auto lib = loadLib();
  if (!lib) return fail(lib.error());
  const Lib& l = **lib;
  GError* err = nullptr;
  gchar* pw = l.lookupSync(schema(), nullptr, &err, "username", account.c_str(), "service", service.c_str(),
                           static_cast<const char*>(nullptr));
  if (err) {
    if (pw) l.passwordFree(pw);
    return fail(takeError(l, err, fmt::format("read the secret '{}'", account)));
  }
  if (!pw) return fail(kSecretNotFound);
  std::string out(pw);
  l.passwordFree(pw);
  return out;
}

}  // namespace vn::cmd::secretstore
