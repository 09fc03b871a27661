#include "png/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// The length of text, counting at most max bytes.
size_t name_length(const char* text, size_t max) {
  const void* end = std::memchr(text, '\0', max);
  return end ? size_t(static_cast<const char*>(end) - text) : max;
}

} // namespace

void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name) {
  if (size == 0)
    return;
  // The name's precision bounds what snprintf reads: without it snprintf
  // walks the whole name to count it, however long it is.
  const char* text = name ? name : "";
  const int n = std::snprintf(line, size, "vostel:%08" PRIxPTR ",%d,%d,%.*s",
                              reinterpret_cast<uintptr_t>(pixels), int(width),
                              int(height), int(name_length(text, size)), text);
  if (n < 0)
    line[0] = '\0';
}

void send_trace(const void* pixels, int32_t width, int32_t height,
                const char* name) {
  // One byte more than the line for the newline on POSIX.
  char line[png_trace_size + 1];
  format_trace(line, png_trace_size, pixels, width, height, name);
#if defined(_WIN32)
  OutputDebugStringA(line);
#else
  // One write, so lines from several threads never interleave.
  size_t n = std::strlen(line);
  line[n++] = '\n';
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(STDERR_FILENO, line + done, n - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      break;
    done += size_t(w);
  }
#endif
}
