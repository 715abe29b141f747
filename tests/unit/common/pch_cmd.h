// Precompiled for unit_cmd on top of pch_api.h: the command tree, its state, the kit and the
// printer, included by most of the command tests.
#pragma once

#include "cli/command.h"
#include "cmd/kit.h"
#include "cmd/state.h"
#include "pch_api.h"
#include "printer/printer.h"
