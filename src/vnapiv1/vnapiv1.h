// Every record of the factory's API and event channel. Prefer the family header you need.
#pragma once

#include "vnapiv1/accounts.h"
#include "vnapiv1/applications.h"
#include "vnapiv1/audits.h"
#include "vnapiv1/boards.h"
#include "vnapiv1/builds.h"
#include "vnapiv1/common.h"
#include "vnapiv1/events.h"
#include "vnapiv1/images.h"
#include "vnapiv1/packages.h"
#include "vnapiv1/projects.h"
#include "vnapiv1/releases.h"
#include "vnapiv1/server.h"
#include "vnapiv1/tests.h"
