// SPDX-License-Identifier: MIT
#pragma once

// The entries of the five fixed COM lists (settings/serial_lists.h), for the engine and the window.

#include "bridge/console.h"
#include "settings/serial_lists.h"
