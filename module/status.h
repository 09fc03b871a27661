// Turning kernel codes into Lua results. The messages live here and nowhere
// else.
#pragma once

#include <lua.hpp>

enum class failure { invalid_argument, generic_error };

const char* failure_message(failure f);

// Pushes true alone and returns 1.
int push_success(lua_State* L);

// Pushes false and the failure's message and returns 2.
int push_failure(lua_State* L, failure f);

// The status result of a kernel code: false and "Generic error" when it is
// negative, true alone otherwise.
int push_kernel_status(lua_State* L, int code);
