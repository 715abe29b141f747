#include "vnhttp/curl_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace vn::vnhttp::curl {

Result<Api> open(const char* soname) {
  // Lazy binding, as when a program links libcurl: binding all of its thirty libraries' calls
  // up front would cost more than the whole request. The functions used here are looked up below.
  void* h = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    return failf("the HTTP client cannot be used: {} cannot be loaded ({})", soname, why ? why : "unknown reason");
  }
  Api api;
  Error missing;
  auto sym = [&](auto& slot, const char* name) {
    void* p = ::dlsym(h, name);
    if (!p && !missing)
      missing = Error::make("the HTTP client cannot be used: {} has no {} (a newer libcurl is needed)", soname, name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
  };
  sym(api.global_init, "curl_global_init");
  sym(api.easy_init, "curl_easy_init");
  sym(api.easy_cleanup, "curl_easy_cleanup");
  sym(api.easy_setopt, "curl_easy_setopt");
  sym(api.easy_getinfo, "curl_easy_getinfo");
  sym(api.easy_perform, "curl_easy_perform");
  sym(api.easy_strerror, "curl_easy_strerror");
  sym(api.slist_append, "curl_slist_append");
  sym(api.slist_free_all, "curl_slist_free_all");
  sym(api.share_init, "curl_share_init");
  sym(api.share_setopt, "curl_share_setopt");
  sym(api.share_cleanup, "curl_share_cleanup");
  sym(api.url, "curl_url");
  sym(api.url_cleanup, "curl_url_cleanup");
  sym(api.url_set, "curl_url_set");
  sym(api.url_get, "curl_url_get");
  sym(api.url_strerror, "curl_url_strerror");
  sym(api.free, "curl_free");
  if (missing) {
    ::dlclose(h);
    return fail(missing);
  }
  // Deliberately never closed: handles, the share and OpenSSL's state live until the end.
  return api;
}

Result<const Api*> load() {
  static std::once_flag once;
  static Api api;
  static Error loadError;
  std::call_once(once, [] {
    auto opened = open(kLibrary);
    if (!opened) {
      loadError = opened.error();
      return;
    }
    api = *opened;
    if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      loadError =
          Error::make("the HTTP client cannot be used: {} cannot be initialised ({})", kLibrary, api.easy_strerror(rc));
  });
  if (loadError) return fail(loadError);
  return &api;
}

}  // namespace vn::vnhttp::curl
