// Everything of package utils in one include.
#pragma once

#include "utils/archive.h"
#include "utils/files.h"
#include "utils/ids.h"
#include "utils/md5.h"
#include "utils/run.h"
#include "utils/text.h"
