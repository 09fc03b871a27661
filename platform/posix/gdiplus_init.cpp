// Start-up, shutdown and the allocator. The library keeps no state between
// calls, so the token only marks a start-up that succeeded.
#include <cstdlib>

#include "platform/posix/gdiplus.h"

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
  if (!token || !input)
    return InvalidParameter;
  if (input->GdiplusVersion != 1)
    return UnsupportedGdiplusVersion;
  // Without the background thread the caller must be handed hooks; there
  // are none here.
  if (input->SuppressBackgroundThread && !output)
    return InvalidParameter;
  *token = 1;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

namespace DllExports {

void* GdipAlloc(size_t size) { return std::malloc(size); }
void GdipFree(void* p) { std::free(p); }

} // namespace DllExports
} // namespace Gdiplus
