// Precompiled for the test programs of the API clients and of the commands (unit_vnxxxapi,
// unit_cmd: the largest and the fastest growing), on top of pch.h: the clients, their records
// and the connection, which almost every one of their test files reaches.
#pragma once

#include "pch.h"
#include "vnapiv1/vnapiv1.h"
#include "vnconnect/vn_connect.h"
#include "vnhttp/client.h"
#include "vnxxxapi/bckapi/bck_init.h"
