// libcurl, opened at run time.
//
// The program does not link libcurl: it pulls some thirty shared libraries in (TLS stacks,
// Kerberos, LDAP, SSH...) whose loading would cost every command, also those that send no
// HTTP request (--version, help, completion, connections...). The library is opened with
// dlopen when the first HTTP client is made, and every libcurl call of the program goes
// through the table below. Only this package includes <curl/curl.h>; since nothing links
// libcurl, a direct call anywhere would not even link.
//
// Initialisation rule. curl_global_init must run once, before any thread that could use
// libcurl or OpenSSL exists. load() runs it right after opening the library, so:
// - the first load() happens on the main thread before the first connection is opened
//   (the pre-run calls globalInit() before it makes any HTTP client or websocket; the
//   websocket threads, the other users of OpenSSL, start only after it);
// - no thread reaches libcurl except through the table or an HTTP client, and neither exists
//   before load() has returned, so every call comes after the initialisation.
// Whoever adds a thread that may use libcurl or OpenSSL before the first connection calls
// vnhttp::globalInit() on the main thread before starting it.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace vn::vnhttp::curl {

// The soname opened; any libcurl of ABI 4 new enough to have every function below.
inline constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// Opens kLibrary, fills the table and runs curl_global_init, once per process; later calls
// return the same table or the same error. The library stays loaded until the process ends.
Result<const Api*> load();

// Opens the given library and fills a table from it, without initialising it (load() uses it;
// tests use it to see the errors). The error says that the HTTP client cannot be used and
// names the library and what failed.
Result<Api> open(const char* soname);

}  // namespace vn::vnhttp::curl
