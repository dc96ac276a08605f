// The Lua C API as the host sees it: LuaJIT 2.1 with C linkage.
#pragma once

#include <lua.hpp>
