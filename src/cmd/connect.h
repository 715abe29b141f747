// Opening of the connections a command needs (steps of the persistent pre-run after the help
// diversions) and the interactive request of a factory address and token.
#pragma once

#include "core/error.h"
#include "vnconnect/vn_connect.h"

namespace vn::cmd {

// Setting holding the local-builder agent's API key (five capital letters, the key the agent was
// configured with), also VN_LOCALBUILDER_APIKEY. No key is built in: unset, requests to the
// agent carry no Authorization header.
inline constexpr const char* kLocalBuilderAPIKeySetting = "localbuilder_apikey";

// Asks for the factory address (an empty answer keeps the record's address, else takes the
// default public factory endpoint) and for a token (read without echo on a terminal), both
// through the printer (questions not shown in raw mode, still read), and saves the record into
// access_token.json. The end of the input, or an empty token line, is the error.
Error requestAccessToken(vnconnect::VNCLIConnection& rec);

}  // namespace vn::cmd
