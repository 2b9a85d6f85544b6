// bench/shared_notes.h — the files of a shared project as the Co-Op benchmarks make them: notes of
// 1 KB spread over 20 folders, each text told apart by its number.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/json.h"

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

// A pull reply from ana with notes 0 to changes-1 at revision `rev`, each text `note_text(n) +
// tail`; its "seq" is `seq`.
inline std::string pull_reply(int changes, int rev, int seq, const std::string& tail = "") {
  std::string body = R"({"here":[{"online":true,"email":"ana@example.com","file":"part0/note0.md"}],)"
                     R"("members":["ana@example.com","bob@example.com"],"changed":[)";
  for (int n = 0; n < changes; ++n) {
    if (n > 0) body += ",";
    body += '{';
    body += zv::json_pair("path", note_path(n)).view();
    body += ",\"rev\":" + std::to_string(rev) + R"(,"by":"ana@example.com","deleted":false,)";
    body += zv::json_pair("content", note_text(n) + tail).view();
    body += '}';
  }
  return body + "],\"seq\":" + std::to_string(seq) + "}";
}

}  // namespace bench
