// Which of the image library's encoders writes PNG: the first whose MIME
// type is exactly "image/png", compared unit by unit over the whole string,
// case included. A plain rule over any list of records with a MimeType
// string of 16-bit units, so tests can run it natively.
#pragma once

#include <cstddef>

template <class Unit> bool is_png_mime_type(const Unit* mime) {
  static const char want[] = "image/png";
  if (!mime)
    return false;
  for (size_t i = 0;; ++i) {
    if (mime[i] != Unit(static_cast<unsigned char>(want[i])))
      return false;
    if (want[i] == 0)
      return true;
  }
}

// The index of the first matching record among count, or -1.
template <class Record>
int first_png_encoder(const Record* list, size_t count) {
  for (size_t i = 0; i < count && i <= size_t(0x7FFFFFFF); ++i)
    if (is_png_mime_type(list[i].MimeType))
      return int(i);
  return -1;
}

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The index in GDI+'s encoder list of the first PNG encoder, its class
// identifier stored in *clsid; -1, *clsid untouched, when there is none.
int find_png_encoder(CLSID* clsid);
#endif
