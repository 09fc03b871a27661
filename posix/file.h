// A file written whole or not at all: the bytes go to a new file beside the
// target, which takes the target's name only once it is complete, so the
// name shows either the old file or the whole new one; on any failure the
// new file is removed.
#pragma once

#include <cstddef>
#include <cstdint>

struct new_file {
  char* path = nullptr; // the temporary name, from malloc
  size_t dir = 0;
  size_t size = 0;
  uint64_t x = 0;
  int fd = -1;
  bool named = false;
  ~new_file();
};

// Creates the new file for target (a UTF-8 path). False when it cannot be
// made (a missing folder, no permission, ...).
bool new_file_create(new_file* f, const char* target);

// Appends n bytes; false on any failure.
bool new_file_write(new_file* f, const void* data, size_t n);

// Closes the file and moves it over target; false, the target untouched,
// when that fails. The destructor removes a file that was not committed.
bool new_file_commit(new_file* f, const char* target);
