// The sync book's round trip on any space file and sync file: the input up to its first NUL is
// the project's ".zovr/space.txt" (without one, "sp-fuzz"), the rest its ".zovr/sync.txt". The
// book loaded from them, saved and loaded again in a fresh run must be the same book, the saved
// file must save as itself, and no line of it may have an empty path. Loading and saving must
// never raise a runtime error (here a throw, which ends the run).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/files.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProject = "p";

fs::path g_zovr;  // the project's ".zovr" folder

void put(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What the state store holds of the project's book.
std::string book_in_memory() {
  std::string book;
  for (std::string_view kind : {zv::kBookSeqPrefix, zv::kBookSpacePrefix, zv::kBookKnownPrefix})
    book += std::string(kind) + zv::state_get(zv::concat(kind, kProject)).str() + '\0';
  const zv::StrValue known = zv::state_get(zv::concat(zv::kBookKnownPrefix, kProject));
  std::string_view rest = known.view();
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view path = rest.substr(0, end);
    book += zv::state_get(zv::sync_file_key(zv::kBookRevPrefix, kProject, path)).str() + '\t' +
            zv::state_get(zv::sync_file_key(zv::kBookShaPrefix, kProject, path)).str() + '\0';
  }
  return book;
}

// A fresh run's load of the book from the files as they are now.
std::string load_afresh() {
  zv::state_forget_prefix("");
  zv::load_sync_book(kProject);
  return book_in_memory();
}

std::string saved_book() {
  if (!zv::save_sync_book(kProject)) std::abort();
  return zv::read_file((g_zovr / "sync.txt").string()).str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::let_runtime_errors_throw();
  // A memory-backed folder where there is one: every save syncs the file to its disk.
  std::string home = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                     "/zovra-book-fuzz-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) std::abort();
  setenv("HOME", home.c_str(), 1);
  g_zovr = fs::path(zv::studio_path(kProject).str()) / ".zovr";
  fs::create_directories(g_zovr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  put(g_zovr / "space.txt", nul == std::string_view::npos ? std::string_view("sp-fuzz") : input.substr(0, nul));
  put(g_zovr / "sync.txt", nul == std::string_view::npos ? input : input.substr(nul + 1));
  const std::string loaded = load_afresh();
  const std::string saved = saved_book();
  for (size_t start = 0, end; (end = saved.find('\n', start)) != std::string::npos; start = end + 1) {
    if (saved[start] == '\t') std::abort();  // a line with an empty path
  }
  if (load_afresh() != loaded) std::abort();  // the book didn't survive the save and the reload
  if (saved_book() != saved) std::abort();    // nor did its file
  return 0;
}
