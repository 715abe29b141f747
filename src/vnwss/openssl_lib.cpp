/*
 * Binds to OpenSSL at run time instead of link time, while code compiled against its headers keeps
 * calling the usual function names. One macro list is expanded three times: into a table of
 * function pointers, into the lookups that fill it, and into forwarders that call through it. A
 * caller should run load() first and look at its error, because a forwarder reached without a
 * usable library ends the process.
 */
#include "vnwss/openssl_lib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Everything defined below is hidden (see openssl_lib.h).
#pragma GCC visibility push(hidden)
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// The OpenSSL functions this program calls (in every build type: without optimisation Boost
// refers to a few more): return type, name, parameters, arguments.
#define VN_OPENSSL_FUNCTIONS(X)                                                                                 \
  X(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))                            \
  X(size_t, BIO_ctrl_pending, (BIO * b), (b))                                                                   \
  X(int, BIO_free, (BIO * a), (a))                                                                              \
  X(int, BIO_new_bio_pair, (BIO * *b1, size_t w1, BIO * *b2, size_t w2), (b1, w1, b2, w2))                      \
  X(int, BIO_read, (BIO * b, void* data, int len), (b, data, len))                                              \
  X(int, BIO_write, (BIO * b, const void* data, int len), (b, data, len))                                       \
  X(void, ERR_clear_error, (void), ())                                                                          \
  X(unsigned long, ERR_get_error, (void), ())                                                                   \
  X(const char*, ERR_reason_error_string, (unsigned long e), (e))                                               \
  X(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))                \
  X(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))                                                                 \
  X(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))                                      \
  X(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))                                      \
  X(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))                                    \
  X(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path), (ctx, file, path)) \
  X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))                                                    \
  X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))                           \
  X(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))                                              \
  X(int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))                           \
  X(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))                                     \
  X(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb cb), (ctx, mode, cb))                     \
  X(int, SSL_accept, (SSL * s), (s))                                                                            \
  X(int, SSL_connect, (SSL * s), (s))                                                                           \
  X(long, SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))                            \
  X(void, SSL_free, (SSL * s), (s))                                                                             \
  X(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * s), (s))                                                         \
  X(int, SSL_get_error, (const SSL* s, int ret), (s, ret))                                                      \
  X(void*, SSL_get_ex_data, (const SSL* s, int idx), (s, idx))                                                  \
  X(int, SSL_get_shutdown, (const SSL* s), (s))                                                                 \
  X(long, SSL_get_verify_result, (const SSL* s), (s))                                                           \
  X(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))                                                                      \
  X(int, SSL_read, (SSL * s, void* buf, int num), (s, buf, num))                                                \
  X(void, SSL_set_bio, (SSL * s, BIO * rbio, BIO * wbio), (s, rbio, wbio))                                      \
  X(int, SSL_set_ex_data, (SSL * s, int idx, void* data), (s, idx, data))                                       \
  X(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb cb), (s, mode, cb))                                 \
  X(int, SSL_shutdown, (SSL * s), (s))                                                                          \
  X(int, SSL_write, (SSL * s, const void* buf, int num), (s, buf, num))                                         \
  X(const SSL_METHOD*, TLS_client_method, (void), ())                                                           \
  X(const SSL_METHOD*, TLS_method, (void), ())                                                                  \
  X(const SSL_METHOD*, TLS_server_method, (void), ())                                                           \
  X(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM * p, const char* name, size_t len), (p, name, len))    \
  X(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * p, const char* ip), (p, ip))                       \
  X(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM * p, unsigned int flags), (p, flags))             \
  X(const char*, X509_verify_cert_error_string, (long n), (n))

namespace vn::wss::openssl {

namespace {

// Holds one pointer per listed function, named like the function itself. The SSL_read entry, for
// example, expands to int (*SSL_read)(SSL* s, void* buf, int num) = nullptr. A function added to
// the list gets its slot, its lookup and its forwarder from that one entry.
struct Table {
#define VN_SLOT(ret, name, params, args) ret(*name) params = nullptr;
  VN_OPENSSL_FUNCTIONS(VN_SLOT)
#undef VN_SLOT
};

// Both objects are written only inside load()'s call_once. Readers come after that call has
// returned, so they need no lock of their own, and nothing may change the table later.
Table table;
Error loadError;

// The table, for a forwarder: OpenSSL used before load() succeeded is a fault of this program.
const Table& loaded() {
  // The result is kept in a function-local static, so load() is called from here once and later
  // forwarded calls pay only for the check that the static is initialised. Threads that arrive
  // together wait for the first one to finish.
  static const bool ok = [] {
    Error e = load();
    if (e) std::fprintf(stderr, "vn-cli: %s\n", e.message().c_str());
    return !e;
  }();
  // A forwarder has the return type OpenSSL gave it, sometimes void, and so has no common way to
  // report that the library is missing. Stopping here also keeps a call from going through a null
  // slot.
  if (!ok) std::abort();
  return table;
}

}  // namespace

Error load() {
  // Concurrent callers block until the first has filled the table, and all get the same outcome. A
  // failure is remembered too: a later call returns the stored error and does not try the library
  // again.
  static std::once_flag once;
  std::call_once(once, [] {
    // dlsym on the libssl handle also finds libcrypto's functions: it searches the libraries
    // libssl depends on.
    void* h = ::dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
      // dlerror clears its message when it is read and may return null, so it is called once and
      // its result kept.
      const char* why = ::dlerror();
      loadError = Error::make("the websocket client cannot be used: {} cannot be loaded ({})", kLibrary,
                              why ? why : "unknown reason");
      // The slots are all still null at this point; loadError is what keeps loaded() from handing
      // them out.
      return;
    }
// The parameter name serves both as the slot and, through #name, as the text to look up: SSL_read
// becomes dlsym(h, "SSL_read"). dlsym returns an untyped pointer, so the cast relies entirely on
// the signature in the list. Only the first missing function is recorded, as loadError is then
// set; the remaining lookups still run, so the table can be partly filled when load() fails.
#define VN_SYM(ret, name, params, args)                            \
  table.name = reinterpret_cast<ret(*) params>(::dlsym(h, #name)); \
  if (!table.name && !loadError)                                   \
    loadError = Error::make("the websocket client cannot be used: {} has no {}", kLibrary, #name);
    VN_OPENSSL_FUNCTIONS(VN_SYM)
#undef VN_SYM
    // The library stays loaded until the process ends (libcurl uses it as well).
  });
  // An empty Error means that every listed function was found.
  return loadError;
}

}  // namespace vn::wss::openssl

// The forwarders, under the names the TLS code calls.
extern "C" {
// For SSL_read this defines int SSL_read(SSL* s, void* buf, int num) { return loaded().SSL_read(s,
// buf, num); }. The call goes to the table's member, so it does not recurse. Returning the result
// of a void function is allowed in C++, so one macro serves void entries such as SSL_free as well.
#define VN_FORWARD(ret, name, params, args) \
  ret name params { return vn::wss::openssl::loaded().name args; }
// These definitions must agree with the declarations in the OpenSSL headers, which makes the
// compiler check the list's signatures. C linkage gives them the plain names that the headers
// declare. Hidden visibility keeps them out of the dynamic symbol table; if they were exported,
// other libraries in the process, such as libcurl, could have their own OpenSSL calls bound to
// these forwarders.
VN_OPENSSL_FUNCTIONS(VN_FORWARD)
#undef VN_FORWARD
}
#pragma GCC visibility pop
