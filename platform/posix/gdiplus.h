// The part of the GDI+ image library the PNG writer uses, for POSIX systems:
// start-up and shutdown, a bitmap over the caller's scan lines, the encoder
// list, saving to a file, and the library's allocator. The wrapper classes
// are thin, as on Windows: each method calls the flat function and keeps the
// status of the last failed one.
#pragma once

#include <cstddef>

#include "platform/posix/windows.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  FileNotFound = 10,
  UnsupportedGdiplusVersion = 17,
};
typedef Status GpStatus;

typedef INT PixelFormat;

typedef void (*DebugEventProc)(int level, char* message);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;

  GdiplusStartupInput(DebugEventProc callback = nullptr,
                      BOOL suppress_background_thread = FALSE,
                      BOOL suppress_external_codecs = FALSE)
      : GdiplusVersion(1), DebugEventCallback(callback),
        SuppressBackgroundThread(suppress_background_thread),
        SuppressExternalCodecs(suppress_external_codecs) {}
};
struct GdiplusStartupOutput;

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

struct GpImage;
struct GpBitmap;
struct EncoderParameters;

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

namespace DllExports {
void* GdipAlloc(size_t size);
void GdipFree(void* p);
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride,
                                 PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
Status GdipDisposeImage(GpImage* image);
Status GdipSaveImageToFile(GpImage* image, const WCHAR* filename,
                           const CLSID* encoder,
                           const EncoderParameters* params);
Status GdipGetImageEncodersSize(UINT* count, UINT* size);
Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);
} // namespace DllExports

// Objects of the wrapper classes live in the library's memory.
class GdiplusBase {
public:
  static void* operator new(size_t size) { return DllExports::GdipAlloc(size); }
  static void operator delete(void* p) { DllExports::GdipFree(p); }
};

class Image : public GdiplusBase {
public:
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image() { DllExports::GdipDisposeImage(nativeImage); }

  // The status of the last failed call, which it then forgets.
  Status GetLastStatus() const {
    const Status s = lastStatus;
    lastStatus = Ok;
    return s;
  }

  Status Save(const WCHAR* filename, const CLSID* encoder,
              const EncoderParameters* params) {
    return updateStatus(DllExports::GdipSaveImageToFile(nativeImage, filename,
                                                        encoder, params));
  }

protected:
  Image(GpImage* image, Status status)
      : nativeImage(image), lastStatus(status) {}
  Status updateStatus(Status s) const {
    if (s != Ok)
      lastStatus = s;
    return s;
  }

  GpImage* nativeImage;
  mutable Status lastStatus;
};

class Bitmap : public Image {
public:
  // Over the caller's memory: the pixels are read from scan0 when needed,
  // never copied.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
      : Image(nullptr, Ok) {
    GpBitmap* bitmap = nullptr;
    lastStatus = DllExports::GdipCreateBitmapFromScan0(width, height, stride,
                                                       format, scan0, &bitmap);
    nativeImage = reinterpret_cast<GpImage*>(bitmap);
  }
};

inline Status GetImageEncodersSize(UINT* count, UINT* size) {
  return DllExports::GdipGetImageEncodersSize(count, size);
}
inline Status GetImageEncoders(UINT count, UINT size,
                               ImageCodecInfo* encoders) {
  return DllExports::GdipGetImageEncoders(count, size, encoders);
}

} // namespace Gdiplus

// 32 bits per pixel, 8 each of alpha, red, green and blue, straight alpha.
constexpr Gdiplus::PixelFormat PixelFormat32bppARGB = 0x0026200A;
