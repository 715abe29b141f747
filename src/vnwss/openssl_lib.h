// OpenSSL, opened at run time for the websocket's TLS.
//
// The program does not link libssl or libcrypto: resolving their symbols (libcrypto binds all
// four thousand of them at load) would be most of the start-up cost of every command, also of
// those that open no websocket. The TLS code (Boost.Asio over OpenSSL) still calls OpenSSL
// functions by name; openssl_lib.cpp defines each of those as a hidden forwarder to the function
// of the same name in libssl.so.3 (and, through it, libcrypto.so.3), opened with dlopen the
// first time. Being hidden, the forwarders are seen by this program's own code only: libcurl,
// which loads the same libssl.so.3 for itself, binds to the real functions.
//
// A forwarder that has no library to call aborts the program, so load() is called (and its
// error reported) before anything of OpenSSL is used. A new OpenSSL function used by this
// package shows as an undefined reference at link time: add it to the list in openssl_lib.cpp.
#pragma once

#include "core/error.h"

namespace vn::wss::openssl {

inline constexpr const char* kLibrary = "libssl.so.3";

// Opens kLibrary once per process (later calls return the first result); the error says that
// secure websockets cannot be used and names the library.
Error load();

}  // namespace vn::wss::openssl
