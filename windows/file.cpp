// The Windows writers' file handling: the kernel finds the file, the PNG
// goes into a new temporary beside it, and the temporary takes its place.
//
// - The name is opened as it stands, as a direct save would open it. A
//   device (NUL, a console, a pipe) is written directly; a folder is never
//   replaced; an existing file is replaced under its final path, so a link
//   keeps pointing at the file it names, and that file keeps its own name
//   and letter case.
// - The temporary is a new file (never one that exists) in the final
//   folder, named from the calling thread's identifier, so concurrent
//   saves start on different names, whatever the target's length.
// - An existing file is replaced by ReplaceFileW (which on Windows keeps
//   its attributes and security), with a backup name of ours so that no
//   name of the call's own choosing is left behind. When another handle
//   refuses to let it go (opened without delete sharing, as the C
//   library's fopen and Lua's io.open do) or its security lets us write
//   it but not delete it, the finished temporary is copied into it
//   instead, as a direct save would write it.
#include "windows/file.h"

#include <cstddef>

#include "png/save_png.h"

namespace {

constexpr UINT shift_jis_code_page = 932;
constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the C library's fopen shares: writers may open it too.
constexpr DWORD share_read_write = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD move_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// count elements of T from the process heap, released with the object.
template <class T> class heap_array {
public:
  explicit heap_array(size_t count)
      : items_(static_cast<T*>(
            HeapAlloc(GetProcessHeap(), 0, count * sizeof(T)))) {}
  ~heap_array() {
    if (items_)
      HeapFree(GetProcessHeap(), 0, items_);
  }
  heap_array(const heap_array&) = delete;
  heap_array& operator=(const heap_array&) = delete;
  T* get() const { return items_; }

private:
  T* items_;
};

// An open file handle, closed with the object or by close().
class file_handle {
public:
  explicit file_handle(HANDLE h) : h_(h) {}
  ~file_handle() { close(); }
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // false when there was none or closing it failed.
  bool close() {
    if (!ok())
      return false;
    const bool closed = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

private:
  HANDLE h_;
};

HANDLE open_existing(const WCHAR* name, DWORD access, DWORD share,
                     DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

bool exists(const WCHAR* name) {
  return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

// The temporary and the backup are named "~v", eight hex digits and
// ".tmp": 14 units, room for 2^32 names in any folder. Only where the
// folder is so deep that such a name does not fit (the whole name is at
// the file system's limit) and the target's last part is shorter, they
// take as many units as that part has: "~" and base-36 digits, or one
// digit for a one-unit part. The digits come from the calling thread's
// identifier, which no two running threads share in any process, then
// step through the names; a name that is taken (by a killed save, or any
// file) costs a try.
constexpr int temp_leaf_units = 14;
constexpr int temp_tries = 64;

void long_leaf(WCHAR* leaf, DWORD value) {
  static const WCHAR hex[] = L"0123456789abcdef";
  static const WCHAR suffix[] = L".tmp";
  leaf[0] = L'~';
  leaf[1] = L'v';
  for (int i = 0; i < 8; ++i)
    leaf[2 + i] = hex[(value >> (28 - 4 * i)) & 15];
  for (int i = 0; i < 5; ++i)
    leaf[10 + i] = suffix[i];
}

void short_leaf(WCHAR* leaf, int size, DWORD value) {
  static const WCHAR digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  int i = 0;
  if (size > 1)
    leaf[i++] = L'~';
  for (; i < size; ++i, value /= 36)
    leaf[i] = digits[value % 36];
  leaf[size] = 0;
}

// Whether two last parts are the same name, letter case aside (the
// temporary's is ASCII).
bool same_leaf(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    const WCHAR x = *a >= L'A' && *a <= L'Z' ? WCHAR(*a + 32) : *a;
    const WCHAR y = *b >= L'A' && *b <= L'Z' ? WCHAR(*b + 32) : *b;
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

// A path whose last part starts at folder and ends at length.
struct path {
  const WCHAR* name;
  int folder, length;
};

// Units a temporary's name beside target needs, terminator included.
int temp_units(const path& target) {
  const int longest = target.folder + temp_leaf_units;
  return (target.length > longest ? target.length : longest) + 1;
}

// Puts in temp a name beside target that no file has; with create, makes
// it a new empty file. false when there is none to be had. shorter says
// whether the names are of the shorter form, and turns true when only
// those fit.
bool pick_temp(const path& target, WCHAR* temp, bool create, bool& shorter) {
  for (int i = 0; i < target.folder; ++i)
    temp[i] = target.name[i];
  WCHAR* leaf = temp + target.folder;
  const WCHAR* target_leaf = target.name + target.folder;
  const DWORD start = GetCurrentThreadId() * 2654435761u;
  for (DWORD n = 0; n < temp_tries; ++n) {
    const DWORD value = start + n * 0x9E3779B9u;
    if (shorter)
      short_leaf(leaf, target.length - target.folder, value);
    else
      long_leaf(leaf, value);
    if (same_leaf(leaf, target_leaf))
      continue;
    DWORD error;
    if (create) {
      HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
      }
      error = GetLastError();
    } else {
      if (exists(temp))
        continue;
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND)
        return true;
    }
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      continue;
    // A name too long for the file system: Windows says the path is not
    // found or too long; Wine, whose server has no code for the kernel's
    // ENAMETOOLONG, says the device failed. Either way a shorter name is
    // worth its one try.
    const bool too_long =
        error == ERROR_PATH_NOT_FOUND || error == ERROR_FILENAME_EXCED_RANGE ||
        error == ERROR_INVALID_NAME || error == ERROR_GEN_FAILURE;
    if (!too_long || shorter ||
        target.length - target.folder >= temp_leaf_units)
      return false;
    shorter = true;
  }
  return false;
}

// The temporary's bytes reach the disk before its name replaces the
// target's.
bool flush(const WCHAR* name) {
  file_handle file(open_existing(name, GENERIC_WRITE, 0));
  if (!file.ok())
    return false;
  const bool flushed = FlushFileBuffers(file.get()) != 0;
  return file.close() && flushed;
}

bool write_all(HANDLE file, const BYTE* data, DWORD size) {
  while (size > 0) {
    DWORD wrote = 0;
    if (!WriteFile(file, data, size, &wrote, nullptr) || wrote == 0)
      return false;
    data += wrote;
    size -= wrote;
  }
  return true;
}

// How one try at putting the temporary in the target's place ended: done
// (the target holds its bytes, the temporary is gone), failed (the target
// as it was), again (another save moved or held the target between two
// steps, and the try starts over), or held: the target is open without
// write sharing, for a moment by another save or for good by another
// program, which refuses a direct save too.
enum class placing { done, failed, again, held };

placing again_if(bool raced) {
  return raced ? placing::again : placing::failed;
}

bool raced(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// The finished temporary copied into the target, for a target that
// cannot be replaced but can be written, opened as the C library's fopen
// opens it. Its space is had first, so a disk that cannot hold it fails
// with the old bytes intact; the bytes are written, the file cut to their
// length and flushed, and the temporary deleted. Only here does a failure
// midway leave a mixed file.
placing copy_into(const WCHAR* target, const WCHAR* temp) {
  // Read-only refuses writing on Windows whoever asks; Wine lets its root
  // user through.
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return again_if(GetLastError() == ERROR_FILE_NOT_FOUND);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    return placing::failed;
  file_handle to(open_existing(target, GENERIC_WRITE, share_read_write));
  if (!to.ok()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      return placing::held;
    return again_if(error == ERROR_FILE_NOT_FOUND);
  }
  file_handle from(open_existing(temp, GENERIC_READ, FILE_SHARE_READ));
  LARGE_INTEGER size, old_size;
  if (!from.ok() || !GetFileSizeEx(from.get(), &size) ||
      !GetFileSizeEx(to.get(), &old_size))
    return placing::failed;
  if (size.QuadPart > old_size.QuadPart) {
    // A system without the call (Wine's kernel has none) writes unreserved.
    FILE_ALLOCATION_INFO space;
    space.AllocationSize = size;
    if (!SetFileInformationByHandle(to.get(), FileAllocationInfo, &space,
                                    sizeof space) &&
        GetLastError() != ERROR_CALL_NOT_IMPLEMENTED &&
        GetLastError() != ERROR_NOT_SUPPORTED &&
        GetLastError() != ERROR_INVALID_FUNCTION)
      return placing::failed;
  }
  constexpr DWORD block_size = 64 * 1024;
  const heap_array<BYTE> block(block_size);
  if (!block.get())
    return placing::failed;
  for (LONGLONG left = size.QuadPart; left > 0;) {
    DWORD got = 0;
    if (!ReadFile(from.get(), block.get(), block_size, &got, nullptr) ||
        got == 0 || got > left || !write_all(to.get(), block.get(), got))
      return placing::failed;
    left -= got;
  }
  const bool cut = SetEndOfFile(to.get()) != 0;
  const bool flushed = FlushFileBuffers(to.get()) != 0;
  if (!to.close() || !cut || !flushed)
    return placing::failed;
  from.close();
  DeleteFileW(temp);
  return placing::done;
}

// The temporary moved to the name, over any file there.
placing move_to(const WCHAR* target, const WCHAR* temp) {
  if (MoveFileExW(temp, target, move_flags))
    return placing::done;
  // Windows and Wine refuse to move over a file that is open.
  return again_if(raced(GetLastError()));
}

// One try at the temporary in place of an existing file.
placing replace_once(const path& target, const WCHAR* temp, WCHAR* backup,
                     bool shorter) {
  const WCHAR* name = target.name;
  // A read-only file refuses a direct save; it refuses this one before
  // anything is moved (on Windows a read-only file may still be renamed).
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY))
    return placing::failed;
  // What the replace needs of the old file, asked first so that a refusal
  // leaves nothing: to delete it, with no other handle refusing that.
  {
    file_handle check(
        open_existing(name, DELETE, share_all, FILE_FLAG_BACKUP_SEMANTICS));
    if (!check.ok()) {
      const DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
        return copy_into(name, temp);
      // Gone since it was found: the save takes the name.
      if (error == ERROR_FILE_NOT_FOUND)
        return move_to(name, temp);
      return placing::failed;
    }
  }
  // The backup name is free, not made: the call moves the old file to it
  // (Wine) or keeps it there (Windows), and without one Wine's call makes
  // names of its own in the folder that a failure leaves behind.
  if (!pick_temp(target, backup, false, shorter))
    return placing::failed;
  if (ReplaceFileW(name, temp, backup, 0, nullptr, nullptr)) {
    DeleteFileW(backup);
    return placing::done;
  }
  const DWORD error = GetLastError();
  if (exists(backup)) {
    // The old file went to the backup and the temporary did not follow
    // it (Wine's call moves the old file aside, then the new one in, and
    // another save can come between): the temporary takes the name, or
    // else the old file goes back, unless another save's file holds the
    // name by now, which would have replaced it anyway.
    if (MoveFileExW(temp, name, move_flags)) {
      DeleteFileW(backup);
      return placing::done;
    }
    if (MoveFileExW(backup, name, MOVEFILE_WRITE_THROUGH))
      return placing::again;
    if (!exists(name))
      return placing::failed; // the old file stays under the backup name
    DeleteFileW(backup);
    return placing::again;
  }
  // Opened since the check without delete sharing: written as above (a
  // read-only file refuses that too).
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_UNABLE_TO_REMOVE_REPLACED)
    return copy_into(name, temp);
  // Moved away since the check.
  if (error == ERROR_FILE_NOT_FOUND)
    return placing::again;
  // The call gave up after the old file had gone; the temporary, then the
  // only copy left, takes its name rather than being deleted with it.
  if ((error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
       error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
      !exists(name) && GetLastError() == ERROR_FILE_NOT_FOUND)
    return move_to(name, temp);
  return placing::failed;
}

// The temporary in the target's place, a new file or over an existing one;
// true when the target holds its bytes, the temporary then gone. A try
// that met another save's moves starts over, after a wait that doubles
// from 1 ms (a quarter of a second in all, for a saver that was held up
// with the file open); a target held without write sharing gets three
// tries, so that a program that keeps it so fails the save soon, as it
// fails a direct save. Whatever fails, an old file ends under its name as
// it was (or, after copy_into, written over).
bool place(const path& target, const WCHAR* temp, WCHAR* backup, bool shorter,
           bool replacing) {
  for (int tries = 0, held = 0; tries < 10; ++tries) {
    if (tries > 0)
      Sleep(tries < 8 ? DWORD(1) << (tries - 1) : 64);
    const placing outcome = replacing
                                ? replace_once(target, temp, backup, shorter)
                                : move_to(target.name, temp);
    if (outcome == placing::held && ++held < 3)
      continue;
    if (outcome != placing::again)
      return outcome == placing::done;
    // A file of that name is the one to replace now.
    replacing = true;
  }
  return false;
}

// Through a temporary beside target: written, flushed, in place; false,
// with the temporary gone and an old file as it was, on any failure.
bool through_temporary(const path& target, bool replacing,
                       const png_file_writer& writer) {
  if (target.folder == target.length)
    return false; // no last part
  const int units = temp_units(target);
  const heap_array<WCHAR> names(2 * size_t(units));
  WCHAR* temp = names.get();
  bool shorter = false;
  if (!temp || !pick_temp(target, temp, true, shorter))
    return false;
  WCHAR* backup = temp + units;
  const bool placed = writer.write(writer.context, temp) && flush(temp) &&
                      place(target, temp, backup, shorter, replacing);
  if (!placed)
    DeleteFileW(temp);
  return placed;
}

int last_part(const WCHAR* name, int length) {
  int folder = length;
  while (folder > 0 && name[folder - 1] != L'\\')
    --folder;
  return folder;
}

// The name as given (length units, separators backslashes) to the file
// the kernel finds under it.
bool write_named(const WCHAR* name, int length, const png_file_writer& writer) {
  file_handle found(open_existing(name, FILE_READ_ATTRIBUTES, share_all,
                                  FILE_FLAG_BACKUP_SEMANTICS));
  if (!found.ok()) {
    // No file: a new one under the name (a missing folder fails here, as
    // it does when the temporary is made).
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return false;
    return through_temporary({name, last_part(name, length), length}, false,
                             writer);
  }
  if (GetFileType(found.get()) != FILE_TYPE_DISK) {
    found.close();
    return writer.write(writer.context, name);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(found.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Its final path: links followed, the letter case the folder holds.
  // Where the system cannot give one (Wine's call fails past 260 units
  // or so), the name as given.
  constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // (The longest path Windows has is 32767 units.)
  const DWORD asked = GetFinalPathNameByHandleW(found.get(), nullptr, 0, form);
  const DWORD need = asked > 1 && asked <= 0x8000 ? asked : 0;
  const heap_array<WCHAR> final_name(need > 0 ? need : 1);
  const DWORD units =
      need > 0 && final_name.get()
          ? GetFinalPathNameByHandleW(found.get(), final_name.get(), need, form)
          : 0;
  found.close();
  if (units == 0 || units >= need)
    return through_temporary({name, last_part(name, length), length}, true,
                             writer);
  const int final_length = int(units);
  return through_temporary({final_name.get(),
                            last_part(final_name.get(), final_length),
                            final_length},
                           true, writer);
}

} // namespace

bool write_png_file(const char* name, const png_file_writer& writer) {
  // Two units before the name for a folder it may need.
  const heap_array<WCHAR> buffer(png_wide_name_units + 2);
  if (!name || !buffer.get())
    return false;
  WCHAR* wide = buffer.get() + 2;
  const int units = MultiByteToWideChar(shift_jis_code_page, 0, name, -1, wide,
                                        png_wide_name_units);
  // A name that does not convert, or does not fit with its terminator, is
  // never handed on.
  if (units < 2 || units > png_wide_name_units || wide[units - 1] != 0)
    return false;
  int length = units - 1;
  // A name of the \\?\ form is passed on as given. In others, slashes
  // become backslashes, as the file calls read them anyway, and a name
  // with no folder (or only a drive) gets ".\" for the current one, so
  // that its temporary has a folder to go in.
  const bool verbatim = length >= 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
                        wide[2] == L'?' && wide[3] == L'\\';
  bool folder = verbatim;
  for (int i = 0; i < length && !verbatim; ++i) {
    if (wide[i] == L'/')
      wide[i] = L'\\';
    folder = folder || wide[i] == L'\\';
  }
  if (!folder) {
    WCHAR* start = buffer.get();
    const bool drive = length >= 2 && wide[1] == L':';
    start[0] = drive ? wide[0] : L'.';
    start[1] = drive ? wide[1] : L'\\';
    if (drive) {
      wide[0] = L'.';
      wide[1] = L'\\';
    }
    wide = start;
    length += 2;
  }
  return write_named(wide, length, writer);
}
