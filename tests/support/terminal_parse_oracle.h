// tests/support/terminal_parse_oracle.h — libvterm's own parser as the judge of where each piece of
// program output ends, for the terminal filter's tests and its fuzz target. Fed one byte at a
// time, libvterm classes each byte by the parser callback it sets off; the filter's class for the
// same byte comes from its stage before and after it. The two must agree on every byte.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "window/terminal/terminal_filter.h"

namespace zv::test {

struct ByteClass {
  enum class Kind : uint8_t { Nothing, Text, Control, Escape, Csi, Osc, Dcs };
  Kind kind = Kind::Nothing;
  unsigned char final_byte = 0;  // Control: the control; Escape and Csi: the final byte
  int parameters = 0;            // Csi: how many
  friend bool operator==(const ByteClass&, const ByteClass&) = default;
};

inline std::string describe(const ByteClass& c) {
  static constexpr const char* kNames[] = {"nothing", "text", "control", "escape", "csi", "osc", "dcs"};
  return std::string(kNames[int(c.kind)]) + " " + std::to_string(int(c.final_byte)) + " " + std::to_string(c.parameters);
}

// A parser of libvterm's own, in UTF-8 mode as the screen's, with no state behind it.
class ParseOracle {
 public:
  ParseOracle() : vt_(vterm_new(24, 80)) {
    vterm_set_utf8(vt_, 1);
    static const VTermParserCallbacks kCallbacks = {
        .text =
            [](const char*, size_t length, void* user) {
              set(user, {ByteClass::Kind::Text});
              return int(length);
            },
        .control =
            [](unsigned char control, void* user) {
              // ESC followed by 0x40 to 0x5F arrives as the C1 control it stands for.
              if (control >= 0x80) return set(user, {ByteClass::Kind::Escape, (unsigned char)(control - 0x40)});
              return set(user, {ByteClass::Kind::Control, control});
            },
        .escape = [](const char* bytes, size_t length,
                     void* user) { return set(user, {ByteClass::Kind::Escape, (unsigned char)bytes[length - 1]}); },
        .csi = [](const char*, const long[], int count, const char*, char command,
                  void* user) { return set(user, {ByteClass::Kind::Csi, (unsigned char)command, count}); },
        .osc = [](const char*, size_t, void* user) { return set(user, {ByteClass::Kind::Osc}); },
        .dcs = [](const char*, size_t, void* user) { return set(user, {ByteClass::Kind::Dcs}); },
        .resize = nullptr,
    };
    vterm_parser_set_callbacks(vt_, &kCallbacks, this);
  }
  ~ParseOracle() { vterm_free(vt_); }
  ParseOracle(const ParseOracle&) = delete;
  ParseOracle& operator=(const ParseOracle&) = delete;

  ByteClass feed(unsigned char byte) {
    last_ = {};
    const char ch = char(byte);
    vterm_input_write(vt_, &ch, 1);
    return last_;
  }

  // What libvterm's parser can be given: it writes a 17th parameter past its storage, and its
  // parameters overflow a long from 19 digits on.
  static bool can_take(std::string_view bytes) {
    int separators = 0, digits = 0;
    for (const char ch : bytes) {
      if (ch == '\x1b') separators = 0;
      if (ch == ';' || ch == ':') ++separators;
      digits = ch >= '0' && ch <= '9' ? digits + 1 : 0;
      if (separators > 15 || digits > 9) return false;
    }
    return true;
  }

 private:
  static int set(void* user, ByteClass c) {
    static_cast<ParseOracle*>(user)->last_ = c;
    return 1;
  }

  VTerm* vt_;
  ByteClass last_;
};

// Filters one byte (appending to `out`) and classes it from the filter's stages.
inline ByteClass filter_byte(TerminalOutputFilter& f, unsigned char byte, std::string& out) {
  using Stage = TerminalOutputFilter::Stage;
  using Kind = ByteClass::Kind;
  Stage before = f.stage;
  const Kind string_kind = f.device_control ? Kind::Dcs : Kind::Osc;
  const char ch = char(byte);
  filter_terminal_output(f, std::string_view(&ch, 1), out);
  if (byte == 0x00 || byte == 0x7F) return {};
  if (before == Stage::Ground && byte >= 0x20) return {Kind::Text};
  if (byte < 0x20) {
    if (byte == 0x1B || byte == 0x18 || byte == 0x1A) return {};
    if (byte == 0x07 && before == Stage::String) return {string_kind};
    return {Kind::Control, byte};
  }
  if (before == Stage::StringEscape) {
    if (byte == '\\') return {string_kind};
    before = Stage::Escape;  // the string is abandoned; the byte follows a lone ESC
  }
  if (f.stage != Stage::Ground) return {};
  if (before == Stage::Escape) return {Kind::Escape, byte};
  if (before == Stage::CsiLeader || before == Stage::CsiParameters || before == Stage::CsiIntermediates) {
    if (byte >= 0x40 && byte <= 0x7E) return {Kind::Csi, byte, f.separators + 1};
  }
  return {};
}

}  // namespace zv::test
