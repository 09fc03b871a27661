// The file a save writes, as fopen(name, "wb") would find it, but never
// half written:
// - symbolic links are followed (at most 40, as the kernel does) to the
//   final name, which is what gets written; the links stay;
// - a regular file there (or none) is replaced whole: the bytes go to a new
//   file in the same folder, unnamed until complete where the file system
//   allows (O_TMPFILE, named through /proc once closed), which then takes
//   the name; an existing file is replaced only if the caller could open
//   it for writing, and the new one gets its permission bits, owner and
//   group;
// - a FIFO or character device is written straight into;
// - anything else (a folder, a socket, a block device) fails, untouched.
// Every call works relative to a descriptor of the final name's folder, so
// only the name's own length is limited, not the folder's plus a
// temporary name's.
#pragma once

#include <climits>
#include <cstddef>
#include <sys/types.h>

struct new_file {
  int dir = -1;            // the final name's folder (O_PATH)
  int fd = -1;             // what the bytes go to
  bool direct = false;     // fd is the FIFO or device itself
  bool unnamed = false;    // fd is an O_TMPFILE file, named through /proc
  int pin = -1;            // an O_PATH descriptor of that file, to name it by
  bool replace = false;    // a regular file is at the name
  bool temp_named = false; // temp exists in dir and is ours to remove
  mode_t mode = 0;         // the replaced file's permission bits
  uid_t uid = 0;           // and owner
  gid_t gid = 0;
  char leaf[NAME_MAX + 1] = {};
  char temp[32] = {};
  ~new_file();
};

// Finds what target (a UTF-8 path) names and opens what the bytes go to.
// False when there is nothing that may be written (see above), the file
// cannot be made, or the caller could not open an existing file for
// writing.
bool new_file_create(new_file* f, const char* target);

// Appends n bytes; false on any failure.
bool new_file_write(new_file* f, const void* data, size_t n);

// Closes the file and gives it the name; false, the name as it was, when
// any step fails. The destructor removes a file that was not committed.
bool new_file_commit(new_file* f);
