// Code page 932 to UTF-16 through iconv, and the debug output channel.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/posix/windows.h"

namespace {

constexpr WCHAR replacement = 0xFFFD;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const char* const utf16 = "UTF-16BE";
#else
const char* const utf16 = "UTF-16LE";
#endif

// Converts n bytes into out (capacity units), counting every unit even past
// the capacity. Returns false when iconv fails in a way that is no fault of
// the text.
bool convert(iconv_t cd, const char* in, size_t n, WCHAR* out, size_t capacity,
             size_t* units) {
  *units = 0;
  WCHAR scratch[256];
  while (n > 0) {
    // Without room left, convert into scratch just to count.
    const bool counting = *units >= capacity;
    WCHAR* dst = counting ? scratch : out + *units;
    const size_t room = counting ? 256 : capacity - *units;
    char* ip = const_cast<char*>(in);
    char* op = reinterpret_cast<char*>(dst);
    size_t il = n;
    size_t ol = room * sizeof(WCHAR);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const int err = errno;
    *units += size_t(reinterpret_cast<WCHAR*>(op) - dst);
    in = ip;
    n = il;
    if (r != size_t(-1))
      break;
    if (err == EILSEQ || err == EINVAL) {
      // A byte that starts no valid sequence, or a sequence cut short:
      // one replacement character for the byte, then go on after it.
      if (*units < capacity)
        out[*units] = replacement;
      ++*units;
      ++in;
      --n;
    } else if (err != E2BIG) {
      return false;
    }
  }
  return true;
}

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD, const char* lpMultiByteStr,
                        int cbMultiByte, WCHAR* lpWideCharStr,
                        int cchWideChar) {
  if (code_page != 932 || !lpMultiByteStr || cbMultiByte == 0 ||
      cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr))
    return 0;
  const size_t n =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  iconv_t cd = iconv_open(utf16, "CP932");
  if (cd == iconv_t(-1)) // NOLINT(performance-no-int-to-ptr): its failure
    return 0;
  size_t units = 0;
  const bool ok = convert(cd, lpMultiByteStr, n, lpWideCharStr,
                          size_t(cchWideChar), &units);
  iconv_close(cd);
  if (!ok || units > size_t(0x7FFFFFFF))
    return 0;
  // Sizing only, or too small a buffer.
  if (cchWideChar == 0)
    return int(units);
  if (units > size_t(cchWideChar))
    return 0;
  return int(units);
}

void OutputDebugStringA(const char* text) {
  if (!text)
    return;
  const size_t n = std::strlen(text);
  // One write, so lines from several threads never interleave.
  char small[4096];
  char* line =
      n + 1 <= sizeof small ? small : static_cast<char*>(std::malloc(n + 1));
  if (line) {
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a line, no string
    std::memcpy(line, text, n);
    line[n] = '\n';
    size_t done = 0;
    while (done < n + 1) {
      const ssize_t w = write(STDERR_FILENO, line + done, n + 1 - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        break;
      done += size_t(w);
    }
    if (line != small)
      std::free(line);
  } else {
    // No memory for the joined line: still one call.
    iovec parts[2] = {{const_cast<char*>(text), n},
                      {const_cast<char*>("\n"), 1}};
    ssize_t w;
    do
      w = writev(STDERR_FILENO, parts, 2);
    while (w < 0 && errno == EINTR);
  }
}
