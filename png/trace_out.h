// Where a finished trace line goes: the platform's debug output channel.
// One implementation per platform (linux/trace_out.cpp, windows/trace_out.cpp);
// each build compiles only its own.
#pragma once

#include <cstddef>

// Capacity of a trace line, terminator included.
constexpr size_t png_trace_size = 4080;

// Hands line (NUL-terminated, no line end, shorter than png_trace_size) to
// the channel. Never fails visibly and never raises a signal in the host;
// a channel that cannot take the line now loses it rather than holding the
// caller.
void trace_out(const char* line);
