// Everything of package vnutils in one include.
#pragma once

#include "vnutils/filepath.h"
#include "vnutils/id_uuid_slug.h"
#include "vnutils/version.h"
