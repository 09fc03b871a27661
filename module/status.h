// Turning codes into Lua results: the one place that maps the kernels'
// codes (pixels/kernels.h) and the writer's (png/save_png.h) to status
// results. The messages live here and nowhere else.
#pragma once

#include <lua.hpp>

// What a Lua function reports, one message each.
enum class failure { invalid_argument, generic_error };

const char* failure_message(failure f);

// Pushes true alone and returns 1.
int push_success(lua_State* L);

// Pushes false and the failure's message and returns 2.
int push_failure(lua_State* L, failure f);

// The status result of a kernel code: false and "Generic error" when it is
// negative, true alone otherwise.
int push_kernel_status(lua_State* L, int code);

// The same as a bare boolean, with no message (alphagray's result).
int push_kernel_flag(lua_State* L, int code);

// The status result of a writer code: true alone when the file was written,
// false and "Generic error" for any other code.
int push_save_status(lua_State* L, int code);
