// The trace line makepng sends before each save:
// "vostel:<address>,<width>,<height>,<name>".
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/trace_out.h" // png_trace_size

// The line in line (size bytes), cut to fit. The address is lower-case
// hex, zero-padded to 8 digits, with every digit a wider address has.
void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name);

// Formats the line and hands it to the platform's debug output channel
// (trace_out, png/trace_out.h).
void send_trace(const void* pixels, int32_t width, int32_t height,
                const char* name);
