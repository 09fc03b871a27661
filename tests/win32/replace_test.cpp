// The writer over the platform's own GDI+ and file system, through its
// temporary: a new file, a replaced one, one held open by another handle,
// names at the longest the file system takes and of one unit, devices and
// letter case, each leaving the name and nothing else; with a folder on a
// small disk given, a save that fills the disk leaves an existing file
// whole and no new one; with links made by links.sh, the files they name
// are replaced.
//   replace_test              the cases in ./replace-test
//   replace_test FOLDER       the full disk cases in FOLDER, on a 64 KiB disk
//   replace_test links NAME.. a save through each link NAME
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "png/save_png.h"
#include "tests/random_words.h"
#include "tests/win32/win_check.h"

using check::expect;
using win_check::contents;
using win_check::listing;
using win_check::wide;

namespace {

using names = std::vector<std::string>;
const std::string dir = "replace-test";
const std::vector<uint32_t> frame = {0x80112233u, 0x00FFFFFFu, 0xFF000000u,
                                     0x7FABCDEFu, 0x01020304u, 0xFE000001u};

bool is_png(const std::string& bytes) {
  return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

bool decodes_to(const std::string& name, const std::vector<uint32_t>& words) {
  const win_check::image img = win_check::read_png(name);
  return img.ok && img.words == words;
}

// Makes the folders before the name's last part.
void make_folders(const std::string& name) {
  for (size_t i = dir.size() + 1; i < name.size(); ++i)
    if (name[i] == '\\')
      CreateDirectoryW(wide(name.substr(0, i)).c_str(), nullptr);
}

// Whether a file of that name can be made; only its folders stay.
bool can_create(const std::string& name) {
  make_folders(name);
  const HANDLE f = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(f);
  DeleteFileW(wide(name).c_str());
  return true;
}

// A name of length units in dir whose last part has leaf units (a name
// ending in ".png" from 5 units), in folders of at most 200 units.
std::string name_of(size_t length, size_t leaf) {
  const size_t room = length - leaf - 1 - dir.size(); // for "\\folder"s
  const size_t count = (room + 200) / 201;
  std::string name = dir;
  for (size_t i = 0, left = room - count; i < count; ++i) {
    const size_t units = left / (count - i);
    name += "\\" + std::string(units, char('a' + i % 26));
    left -= units;
  }
  if (leaf < 5)
    return name + "\\" + std::string(leaf, 'f');
  return name + "\\" + std::string(leaf - 4, 'f') + ".png";
}

void ordinary() {
  win_check::fresh_folder(dir);
  const std::string name = dir + "\\frame.png";
  expect(save_png(frame.data(), 3, 2, name.c_str()) == png_written &&
             decodes_to(name, frame) && listing(dir) == names{"frame.png"},
         "new file: written, nothing else in the folder");
  const std::vector<uint32_t> other = random_words(64 * 9, 3);
  win_check::write_file(name, "an existing file");
  expect(save_png(other.data(), 64, 9, name.c_str()) == png_written &&
             decodes_to(name, other) && listing(dir) == names{"frame.png"},
         "existing file: replaced whole, nothing else in the folder");

  // A file that may not be written, and a folder, are never replaced.
  const std::wstring wname = wide(name);
  SetFileAttributesW(wname.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::string kept = contents(name);
  expect(save_png(other.data(), 64, 9, name.c_str()) == png_not_written &&
             contents(name) == kept && listing(dir) == names{"frame.png"},
         "read-only file: 0, kept, nothing else in the folder");
  SetFileAttributesW(wname.c_str(), FILE_ATTRIBUTE_NORMAL);
  const std::string folder_name = dir + "\\folder.png";
  CreateDirectoryW(wide(folder_name).c_str(), nullptr);
  expect(save_png(frame.data(), 3, 2, folder_name.c_str()) == png_not_written &&
             listing(dir) == names{"folder.png", "frame.png"} &&
             listing(folder_name).empty(),
         "a folder of that name: 0, left as it was, nothing else");
  RemoveDirectoryW(wide(folder_name).c_str());

  // Slashes and a name with no folder.
  const std::string slashed = dir + "/sub/slash.png";
  CreateDirectoryW(wide(dir + "\\sub").c_str(), nullptr);
  for (int i = 0; i < 2; ++i)
    expect(save_png(frame.data(), 3, 2, slashed.c_str()) == png_written &&
               decodes_to(slashed, frame) &&
               listing(dir + "\\sub") == names{"slash.png"},
           i ? "slashes, replacing" : "slashes, new");
  SetCurrentDirectoryW(wide(dir + "\\sub").c_str());
  for (int i = 0; i < 2; ++i)
    expect(save_png(frame.data(), 3, 2, "bare.png") == png_written &&
               decodes_to("bare.png", frame) &&
               listing(".") == names{"bare.png", "slash.png"},
           i ? "no folder, replacing" : "no folder, new");
  SetCurrentDirectoryW(L"..\\..");

  // The longest name the file system takes here (the documented 4079
  // units at most), and names of that length work, whether their last
  // part is longer or shorter than the temporary's pattern (down to one
  // unit, where only temporaries of one unit fit); one unit more fails
  // with nothing left.
  size_t longest = 4079;
  while (longest > 100 && !can_create(name_of(longest, 40)))
    --longest;
  std::printf("longest name the file system takes here: %u units\n",
              unsigned(longest));
  for (const size_t leaf : {40, 14, 9, 5, 1}) {
    const std::string name = name_of(longest, leaf);
    const std::string folder = name.substr(0, name.rfind('\\'));
    const names before = listing(folder);
    const std::string part = name.substr(folder.size() + 1);
    for (int i = 0; i < 2; ++i) {
      names after = before;
      after.push_back(part);
      std::sort(after.begin(), after.end());
      expect(name.size() == longest &&
                 save_png(frame.data(), 3, 2, name.c_str()) == png_written &&
                 is_png(contents(name)) && listing(folder) == after,
             std::to_string(longest) + "-unit name, last part " +
                 std::to_string(leaf) + (i ? " units, replacing" : " units"));
    }
    DeleteFileW(wide(name).c_str());
    if (longest < 4079) {
      const std::string over = name_of(longest + 1, leaf);
      const std::string over_folder = over.substr(0, over.rfind('\\'));
      make_folders(over);
      const names was = listing(over_folder);
      expect(save_png(frame.data(), 3, 2, over.c_str()) == png_not_written &&
                 listing(over_folder) == was,
             "one unit longer, last part " + std::to_string(leaf) +
                 " units: 0, nothing left");
    }
  }
  win_check::remove_tree(dir);
}

// On a 64 KiB disk: a 256 x 256 frame of words that do not compress does
// not fit, over an existing file or under a new name; a small one still
// does once the failed saves are gone.
void full_disk(const std::string& folder) {
  const std::string old_name = folder + "old.png";
  const std::string new_name = folder + "new.png";
  const uint32_t one = 0x80112233u;
  expect(save_png(&one, 1, 1, old_name.c_str()) == png_written,
         "full disk: old.png written");
  const std::string old_bytes = contents(old_name);
  const std::vector<uint32_t> big = random_words(256 * 256, 11);
  expect(save_png(big.data(), 256, 256, old_name.c_str()) == png_not_written,
         "full disk: the save over old.png fails");
  expect(contents(old_name) == old_bytes && listing(folder) == names{"old.png"},
         "full disk: old.png byte for byte as it was, nothing else");
  expect(save_png(big.data(), 256, 256, new_name.c_str()) == png_not_written &&
             listing(folder) == names{"old.png"},
         "full disk: the save to new.png fails, no new.png");
  const std::string left = contents(old_name);
  if (win_check::exists(new_name))
    std::printf("full disk: old.png %u bytes (was %u), new.png %u bytes\n",
                unsigned(left.size()), unsigned(old_bytes.size()),
                unsigned(contents(new_name).size()));
  else
    std::printf("full disk: old.png %u bytes (was %u), no new.png\n",
                unsigned(left.size()), unsigned(old_bytes.size()));
  expect(save_png(frame.data(), 3, 2, new_name.c_str()) == png_written &&
             decodes_to(new_name, frame) &&
             listing(folder) == names{"new.png", "old.png"},
         "full disk: a small save afterwards works");
}

// Another handle holds the old file. Where it shares writing, as the C
// library's fopen and so Lua's io.open do, the save succeeds as a direct
// save would, and the holder reads the new file; where it does not, the
// save fails and the old file stays. Either way nothing else is left.
void held_open() {
  win_check::fresh_folder(dir);
  const std::string name = dir + "\\frame.png";
  const std::wstring wname = wide(name);
  const std::vector<uint32_t> other = random_words(64 * 9, 5);
  struct holder {
    const char* what;
    DWORD access, share;
    bool saves;
  };
  const holder holders[] = {
      {"read, sharing read and write", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"read and write, sharing both", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"read, sharing everything", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"read, sharing read only", GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const auto& h : holders) {
    win_check::write_file(name, "an existing file");
    const HANDLE held =
        CreateFileW(wname.c_str(), h.access, h.share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const int code = save_png(other.data(), 64, 9, name.c_str());
    CloseHandle(held);
    expect(held != INVALID_HANDLE_VALUE &&
               code == (h.saves ? png_written : png_not_written) &&
               (h.saves ? decodes_to(name, other)
                        : contents(name) == "an existing file") &&
               listing(dir) == names{"frame.png"},
           std::string("held open, ") + h.what +
               (h.saves ? ": saved, nothing else" : ": 0, kept, nothing else"));
  }
  // The C library's own handle: the bytes it reads are the new file's.
  win_check::write_file(name, "an existing file");
  std::FILE* held = _wfopen(wname.c_str(), L"rb");
  const int code = save_png(frame.data(), 3, 2, name.c_str());
  std::string seen;
  if (held) {
    std::fseek(held, 0, SEEK_SET);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, held)) > 0)
      seen.append(block, n);
    std::fclose(held);
  }
  expect(held && code == png_written && decodes_to(name, frame) &&
             seen == contents(name) && listing(dir) == names{"frame.png"},
         "held open by fopen \"rb\": saved, the holder reads the new file");
  win_check::remove_tree(dir);
}

struct thread_saves {
  std::string name;
  const std::vector<uint32_t>* words;
  int saves, written;
};

DWORD WINAPI save_often(void* context) {
  auto* job = static_cast<thread_saves*>(context);
  for (int i = 0; i < job->saves; ++i)
    if (save_png(job->words->data(), 3, 2, job->name.c_str()) == png_written)
      ++job->written;
  return 0;
}

// Runs the jobs on a thread each, all at once.
void run_together(std::vector<thread_saves>& jobs) {
  std::vector<HANDLE> threads;
  for (auto& job : jobs)
    threads.push_back(CreateThread(nullptr, 0, save_often, &job, 0, nullptr));
  WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
  for (const HANDLE t : threads)
    CloseHandle(t);
}

// Temporaries never collide with the target or with each other, whatever
// the name's length: one-unit names beside files and folders of the
// shortest temporary-like names, and saves at once from several threads,
// to names of their own or all to one.
void short_and_together() {
  win_check::fresh_folder(dir);
  win_check::write_file(dir + "\\~", "a file named ~");
  CreateDirectoryW(wide(dir + "\\~0").c_str(), nullptr);
  for (const char* leaf : {"x", "~", "0"}) {
    const std::string name = dir + "\\" + leaf;
    for (int i = 0; i < 2; ++i)
      expect(save_png(frame.data(), 3, 2, name.c_str()) == png_written &&
                 decodes_to(name, frame),
             std::string("one-unit name ") + leaf + (i ? ", replacing" : ""));
  }
  expect(listing(dir) == names{"0", "x", "~", "~0"} &&
             listing(dir + "\\~0").empty(),
         "one-unit names: nothing else in the folder, the folder ~0 as it was");
  win_check::remove_tree(dir);

  win_check::fresh_folder(dir);
  const std::vector<uint32_t> other = {0xFF010203u, 0xFF040506u, 0xFF070809u,
                                       0xFF0A0B0Cu, 0xFF0D0E0Fu, 0xFF101112u};
  std::vector<thread_saves> own;
  for (const char* leaf : {"a", "b", "c", "d"})
    own.push_back({dir + "\\" + leaf, &frame, 25, 0});
  run_together(own);
  bool all = true;
  for (const auto& job : own)
    all = all && job.written == job.saves && decodes_to(job.name, frame);
  expect(all && listing(dir) == names{"a", "b", "c", "d"},
         "4 threads, a one-unit name each: every save written, nothing else");
  std::vector<thread_saves> one = {{dir + "\\same.png", &frame, 100, 0},
                                   {dir + "\\same.png", &other, 100, 0}};
  run_together(one);
  const win_check::image last = win_check::read_png(dir + "\\same.png");
  expect(one[0].written == 100 && one[1].written == 100 && last.ok &&
             (last.words == frame || last.words == other) &&
             listing(dir) == names{"a", "b", "c", "d", "same.png"},
         "2 threads, one name: every save written, one of them whole, "
         "nothing else");
  std::printf("2 threads, one name: %d and %d of 100 written\n", one[0].written,
              one[1].written);
  win_check::remove_tree(dir);
}

// Names the kernel gives another meaning or another spelling: a device
// is written as a direct save writes it (NUL takes the bytes, nothing is
// made), and an existing file keeps its own letter case.
void devices_and_case() {
  win_check::fresh_folder(dir);
  SetCurrentDirectoryW(wide(dir).c_str());
  for (const char* device : {"NUL", "nul", ".\\NUL", "NUL.png"})
    expect(save_png(frame.data(), 3, 2, device) == png_written &&
               listing(".").empty(),
           std::string("device ") + device + ": written, nothing made");
  win_check::write_file("Frame.png", "an existing file");
  expect(save_png(frame.data(), 3, 2, "FRAME.PNG") == png_written &&
             listing(".") == names{"Frame.png"} &&
             decodes_to("Frame.png", frame),
         "another letter case: the file's own name kept, replaced");
  SetCurrentDirectoryW(L"..");
  win_check::remove_tree(dir);
}

// Saves through links that links.sh made (it checks them afterwards):
// each save is written, and the name reads back as the frame.
void through_links(int count, char** links) {
  for (int i = 0; i < count; ++i)
    for (int round = 0; round < 2; ++round)
      expect(save_png(frame.data(), 3, 2, links[i]) == png_written &&
                 decodes_to(links[i], frame),
             std::string("through the link ") + links[i] +
                 (round ? ", again" : ""));
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "links") {
    through_links(argc - 2, argv + 2);
  } else if (argc > 1) {
    full_disk(argv[1]);
  } else {
    ordinary();
    held_open();
    short_and_together();
    devices_and_case();
  }
  return check::finish();
}
