// bench/shared_notes.h — the files of a shared project as the Co-Op benchmarks make them: notes of
// 1 KB spread over 20 folders, each text told apart by its number.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

inline constexpr size_t kNoteBytes = 1024;  // bytes of each note
inline constexpr int kNoteFolders = 20;     // folders the notes are spread over

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string note_text(int n) {
  std::string text = "# note " + std::to_string(n) + "\n";
  while (text.size() < kNoteBytes) text += "a line of a shared note with \"quotes\" and\ttabs\n";
  text.resize(kNoteBytes);
  return text;
}

inline std::string note_path(int n) {
  return "part" + std::to_string(n % kNoteFolders) + "/note" + std::to_string(n) + ".md";
}

}  // namespace bench
