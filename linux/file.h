// The file a save writes: what fopen(name, "wb") would write, refused where
// fopen would be refused, but never half written where it can be helped.
// - The kernel opens the name, as fopen would but without truncating, so
//   its rules decide what the name is and who may write it (permissions,
//   ACLs, fs.protected_symlinks and fs.protected_regular, nosymfollow
//   mounts, magic links such as /dev/stdout).
// - A FIFO or character device it opens is written straight into.
// - A regular file is replaced whole when the folder and last part that our
//   own reading of the name finds (symbolic links followed) is the very
//   file the kernel opened, and the replacement can be given its owner,
//   mode and ACL (a group the caller may not give has its bits dropped,
//   never handed to another): the bytes go to a new file in that folder
//   (unnamed until complete where the file system allows), flushed to the
//   disk, and that file takes the name in one rename.
// - Otherwise (the folder is not the caller's to write, the file is a bind
//   mount or a deleted file reached through /proc, another user's file, a
//   rename refused) it is written in place: the whole PNG is made first,
//   space for it reserved, and only then are the old bytes overwritten.
// - No file at the name: a new one is made unnamed and given the name once
//   complete (0666 less the umask, as fopen gives).
// - Anything else (a folder, a socket, a block device) fails, untouched.
// Every descriptor opened here is 3 or above and close-on-exec.
#pragma once

#include <climits>
#include <cstddef>
#include <sys/types.h>

struct new_file {
  enum class way { none, direct, create, replace, in_place };
  way how = way::none;
  int target = -1;         // the kernel's open of the name (O_WRONLY)
  int dir = -1;            // the folder the new file is made in (O_PATH)
  int fd = -1;             // what the bytes go to
  bool unnamed = false;    // fd is an O_TMPFILE file, named through /proc
  int pin = -1;            // an O_PATH descriptor of that file, to name it by
  bool temp_named = false; // temp exists in dir and is ours to remove
  bool made = false;       // the kernel made the file at the name for us
  bool saw_epipe = false;  // a write of ours failed with EPIPE
  bool saw_efbig = false;  // or with EFBIG
  size_t size = 0;         // bytes written to fd
  char leaf[NAME_MAX + 1] = {};
  char temp[32] = {};
  ~new_file();
};

// Opens what target (a UTF-8 path) names and what the bytes go to. False
// when fopen would refuse the name or there is nothing that may be written
// (see above).
bool new_file_create(new_file* f, const char* target);

// Appends n bytes; false on any failure.
bool new_file_write(new_file* f, const void* data, size_t n);

// Puts the bytes in place: false, the name as it was, when any step before
// the old bytes are touched fails. The destructor removes what a failed
// save made.
bool new_file_commit(new_file* f);
