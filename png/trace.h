// The trace line makepng sends before each save:
// "vostel:<address>,<width>,<height>,<name>".
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of the trace line, terminator included.
constexpr size_t png_trace_size = 4080;

// The line in line (size bytes), cut to fit. The address is lower-case
// hex, zero-padded to 8 digits, with every digit a wider address has.
void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name);

// Formats the line and sends it to the debug output channel: on Windows
// OutputDebugStringA, with no line end; elsewhere standard error, with one
// newline, in a single write.
void send_trace(const void* pixels, int32_t width, int32_t height,
                const char* name);
