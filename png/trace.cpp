#include "png/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "png/trace_out.h"

void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name) {
  if (size == 0)
    return;
  // The name's precision bounds what snprintf reads: without it snprintf
  // walks the whole name to count it, however long it is.
  const char* text = name ? name : "";
  const int n = std::snprintf(line, size, "vostel:%08" PRIxPTR ",%d,%d,%.*s",
                              reinterpret_cast<uintptr_t>(pixels), int(width),
                              int(height), int(strnlen(text, size)), text);
  if (n < 0)
    line[0] = '\0';
}

void send_trace(const void* pixels, int32_t width, int32_t height,
                const char* name) {
  char line[png_trace_size];
  format_trace(line, sizeof line, pixels, width, height, name);
  trace_out(line);
}
