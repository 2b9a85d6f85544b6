// window/terminal/terminal_filter.cpp — the output filter in front of libvterm 0.1.4 (see the
// header's table). Its stages and the bytes that move between them are those of libvterm's
// parser (src/parser.c): a sequence ends here exactly where it ends there. Calls no libvterm.
#include "window/terminal/terminal_filter.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zv {

namespace {

using Stage = TerminalOutputFilter::Stage;

constexpr size_t kMaxHeldSequence = 1024;  // a longer control sequence or OSC is dropped whole
constexpr uint32_t kMaxParameter = 65535;  // larger parameters go on as this (libvterm adds them to ints)
constexpr uint16_t kMaxSeparators = 15;    // libvterm keeps 16 parameters and writes on past them
constexpr size_t kMaxIntermediates = 15;   // libvterm keeps no more after an ESC either
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kCursorOnScreen = "\x1b[?h";     // does nothing but clamp the cursor, as any CSI

// The status requests (DCS $ q ...) libvterm answers soundly; to any other it formats an
// argument it never passed.
constexpr std::string_view kAnsweredStatusRequests[] = {"\x1bP$qm", "\x1bP$qr", "\x1bP$qs", "\x1bP$q q", "\x1bP$q\"q"};
constexpr size_t kLongestStatusRequest = 6;

// Non-ASCII characters libvterm surely draws one or two cells wide and never joins to the one
// before. Anything else may be a zero-width mark, after which it has nothing to repeat.
bool takes_a_cell(char32_t code) noexcept {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00A0, 0x00AC}, {0x00AE, 0x02FF}, {0x0370, 0x0482}, {0x2010, 0x2027}, {0x2030, 0x205E},
      {0x2070, 0x20CF}, {0x2100, 0x2BFF}, {0x3041, 0x3096}, {0x30A0, 0x30FF}, {0x4E00, 0x9FFF},
      {0xAC00, 0xD7A3}, {0xFF01, 0xFF60}, {0xFFFD, 0xFFFD},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [&](const auto& range) { return code >= range.first && code <= range.second; });
}

// [SECTION] Text

bool decodes_to_replacement(char32_t code, uint8_t length) noexcept {
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: shorter forms are overlong
  return length > 4 || code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
         code == 0xFFFE || code == 0xFFFF;
}

// A run of text in Ground from bytes[at]: valid characters go out as they came, in one append per
// stretch; returns where the run ends (at a control, or at the end of `bytes`).
class TextRun {
 public:
  TextRun(TerminalOutputFilter& f, std::string_view bytes, size_t at, std::string& out)
      : f_(f), bytes_(bytes), out_(out), run_(at), first_(at), lead_(f.continuation > 0 ? kEarlier : kNone) {}

  size_t take() {
    size_t at = first_;
    while (at < bytes_.size()) {
      const auto byte = static_cast<unsigned char>(bytes_[at]);
      if (byte - 0x20u < 0x5Fu) {
        if (f_.continuation > 0) cut(at);
        while (at < bytes_.size() && static_cast<unsigned char>(bytes_[at]) - 0x20u < 0x5Fu) ++at;
        f_.repeatable = true;
        continue;
      }
      if (byte == 0x00 || byte == 0x7F) {  // ignored by the emulator, also inside a character
        skip(at);
      } else if (byte < 0x20) {
        break;
      } else if (byte < 0xC0) {
        continuation(at);
      } else {
        if (f_.continuation > 0) cut(at);
        begin(at);
      }
      ++at;
    }
    if (f_.continuation > 0) {
      if (at < bytes_.size()) {
        cut(at);  // by a control
      } else {
        // The character goes on in the next call: keep its bytes and give out what came before.
        const size_t from = lead_ == kEarlier ? run_ : lead_;
        f_.unfinished.append(bytes_.substr(from, at - from));
        if (lead_ != kEarlier) out_.append(bytes_.substr(run_, lead_ - run_));
        return at;
      }
    }
    flush(at);
    return at;
  }

 private:
  static constexpr size_t kNone = size_t(-1);     // no character under way
  static constexpr size_t kEarlier = size_t(-2);  // one that began in an earlier call

  void flush(size_t to) { out_.append(bytes_.substr(run_, to - run_)); }
  void skip(size_t at) {
    if (lead_ == kEarlier) {
      f_.unfinished.append(bytes_.substr(run_, at - run_));
    } else if (lead_ == kNone) {
      flush(at);
    } else {
      // Keep the character's bytes before `at` in front of its bytes after it.
      f_.unfinished.append(bytes_.substr(lead_, at - lead_));
      flush(lead_);
      lead_ = kEarlier;
    }
    run_ = at + 1;
  }
  // The character under way ends before `at` without its last bytes: U+FFFD in its place.
  void cut(size_t at) {
    if (lead_ != kEarlier) flush(lead_);
    f_.unfinished.clear();
    out_ += kReplacement;
    f_.continuation = 0;
    f_.repeatable = true;
    lead_ = kNone;
    run_ = at;
  }
  void begin(size_t at) {
    const auto byte = static_cast<unsigned char>(bytes_[at]);
    if (byte >= 0xFE) {
      flush(at);
      out_ += kReplacement;
      f_.repeatable = true;
      run_ = at + 1;
      return;
    }
    f_.length = byte >= 0xFC ? 6 : byte >= 0xF8 ? 5 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    f_.continuation = uint8_t(f_.length - 1);
    f_.code = byte & (0x7Fu >> f_.length);
    lead_ = at;
  }
  void continuation(size_t at) {
    if (f_.continuation == 0) {  // a stray one
      flush(at);
      out_ += kReplacement;
      f_.repeatable = true;
      run_ = at + 1;
      return;
    }
    f_.code = (f_.code << 6) | (static_cast<unsigned char>(bytes_[at]) & 0x3Fu);
    if (--f_.continuation > 0) return;
    const char32_t code = f_.code;
    const bool replaced = decodes_to_replacement(code, f_.length);
    if (!replaced && code >= 0xA0) {
      if (lead_ == kEarlier) out_ += f_.unfinished;  // nothing of this call went out before it
      f_.repeatable = takes_a_cell(code);
    } else {
      if (lead_ != kEarlier) flush(lead_);
      run_ = at + 1;
      if (replaced) {
        out_ += kReplacement;
        f_.repeatable = true;
      }  // else a C1 control: nothing
    }
    f_.unfinished.clear();
    lead_ = kNone;
  }

  TerminalOutputFilter& f_;
  std::string_view bytes_;
  std::string& out_;
  size_t run_;    // bytes_[run_, ...) go out as they came, when flushed
  size_t first_;
  size_t lead_;   // where the character under way began
};

// [SECTION] Sequences

// Appends to the held sequence, unless it was dropped; one held too long is dropped whole.
void hold(TerminalOutputFilter& f, std::string_view bytes) {
  if (f.held.empty()) return;
  if (f.held.size() + bytes.size() > kMaxHeldSequence) {
    f.held.clear();
  } else {
    f.held.append(bytes);
  }
}

void start(TerminalOutputFilter& f, Stage stage, std::string_view opening) {
  f.stage = stage;
  f.held.assign(opening);
  f.csi_private = false;
  f.clamped = false;
  f.separators = 0;
  f.parameter = 0;
}

// The held sequence with every parameter above kMaxParameter lowered to it.
std::string with_clamped_parameters(std::string_view held) {
  std::string out;
  for (size_t at = 0; at < held.size();) {
    if (held[at] < '0' || held[at] > '9') {
      out += held[at++];
      continue;
    }
    size_t end = at;
    uint32_t value = 0;
    for (; end < held.size() && held[end] >= '0' && held[end] <= '9'; ++end) {
      value = std::min(kMaxParameter + 1, value * 10 + uint32_t(held[end] - '0'));
    }
    if (value > kMaxParameter) {
      out += std::to_string(kMaxParameter);
    } else {
      out.append(held.substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// A control sequence ended by its final byte.
void finish_csi(TerminalOutputFilter& f, char final_byte, std::string& out) {
  f.stage = Stage::Ground;
  if (f.held.empty()) return;  // dropped
  if (final_byte == 'b' && !f.csi_private) {
    if (f.repeatable) {
      uint32_t count = 0;
      for (size_t i = 2; i < f.held.size() && f.held[i] >= '0' && f.held[i] <= '9'; ++i) {
        count = std::min(kMaxParameter, count * 10 + uint32_t(f.held[i] - '0'));
      }
      out += "\x1b[" + std::to_string(std::max(count, 1u)) + "b";
    }
  } else {
    out += f.clamped ? with_clamped_parameters(f.held) : f.held;
    out += final_byte;
  }
  f.held.clear();
}

// An OSC goes on whole; of the device control strings only an answered status request does.
void finish_string(TerminalOutputFilter& f, std::string_view terminator, std::string& out) {
  f.stage = Stage::Ground;
  const bool passed = !f.device_control || std::find(std::begin(kAnsweredStatusRequests),
                                                     std::end(kAnsweredStatusRequests),
                                                     f.held) != std::end(kAnsweredStatusRequests);
  if (!f.held.empty() && passed) {
    out += f.held;
    out += terminator;
  }
  f.held.clear();
}

// A byte after ESC and its intermediates (held with it). As in libvterm, [, P and ] open a
// sequence or a string whatever came before, and bytes outside ASCII are ignored.
void escape_byte(TerminalOutputFilter& f, unsigned char byte, std::string& out) {
  if (byte == '[') return start(f, Stage::CsiLeader, "\x1b[");
  if (byte == 'P' || byte == ']') {
    start(f, Stage::String, byte == 'P' ? "\x1bP" : "\x1b]");
    f.device_control = byte == 'P';
    return;
  }
  if (byte >= 0x80) return;
  if (byte < 0x30) {
    if (f.held.size() <= kMaxIntermediates) f.held += char(byte);
    return;
  }
  f.stage = Stage::Ground;
  const bool bare = f.held.size() == 1;
  if (!(bare && (byte == 'N' || byte == 'O'))) {
    out += f.held;
    out += char(byte);
    // libvterm puts a saved cursor back unchecked, also when the screen has shrunk since.
    if (bare && byte == '8') out += kCursorOnScreen;
  }
  f.held.clear();
}

// The bytes of a control sequence from bytes[at] (stage CsiLeader to CsiIntermediates); returns
// the index of the last byte taken.
size_t csi_bytes(TerminalOutputFilter& f, std::string_view bytes, size_t at, std::string& out) {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  if (f.stage == Stage::CsiLeader) {
    if (byte >= 0x3C && byte <= 0x3F) {
      f.csi_private = true;
      hold(f, bytes.substr(at, 1));
      return at;
    }
    f.stage = Stage::CsiParameters;
  }
  if (f.stage == Stage::CsiParameters) {
    if (byte >= '0' && byte <= ';') {
      // Digits and separators, taken as one run.
      size_t end = at;
      for (; end < bytes.size(); ++end) {
        const auto next = static_cast<unsigned char>(bytes[end]);
        if (next >= '0' && next <= '9') {
          f.parameter = std::min(kMaxParameter + 1, f.parameter * 10 + uint32_t(next - '0'));
          if (f.parameter > kMaxParameter) f.clamped = true;
        } else if (next == ';' || next == ':') {
          f.parameter = 0;
          if (f.separators <= kMaxSeparators) ++f.separators;
        } else {
          break;
        }
      }
      if (f.separators > kMaxSeparators) f.held.clear();  // dropped whole
      hold(f, bytes.substr(at, end - at));
      return end - 1;
    }
    f.stage = Stage::CsiIntermediates;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    f.csi_private = true;
    hold(f, bytes.substr(at, 1));
  } else if (byte >= 0x40 && byte <= 0x7E) {
    finish_csi(f, char(byte), out);
  } else {
    // A parameter or leader byte after an intermediate, or one outside ASCII: libvterm drops
    // the sequence and eats the byte.
    f.held.clear();
    f.stage = Stage::Ground;
  }
  return at;
}

// A C0 control byte (not NUL) in any stage.
void control_byte(TerminalOutputFilter& f, unsigned char byte, std::string& out) {
  switch (byte) {
    case 0x1B:
      if (f.stage == Stage::String) {
        f.stage = Stage::StringEscape;
      } else {
        start(f, Stage::Escape, "\x1b");  // whatever was under way is abandoned
      }
      return;
    case 0x18:  // CAN
    case 0x1A:  // SUB
      f.held.clear();
      f.stage = Stage::Ground;
      return;
    case 0x07:
      if (f.stage == Stage::String) return finish_string(f, "\x07", out);
      break;
    default:
      break;
  }
  out += char(byte);  // libvterm carries it out where it stands, then goes on with the sequence
}

}  // namespace

void filter_terminal_output(TerminalOutputFilter& f, std::string_view bytes, std::string& out) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (f.stage == Stage::Ground && byte >= 0x20) {
      at = TextRun(f, bytes, at, out).take() - 1;
      continue;
    }
    if (byte == 0x00 || byte == 0x7F) continue;
    if (f.continuation > 0) {
      // A character cut by a control: U+FFFD, so that the emulator is never inside one.
      f.continuation = 0;
      f.unfinished.clear();
      out += kReplacement;
      f.repeatable = true;
    }
    if (byte < 0x20) {
      control_byte(f, byte, out);
      continue;
    }
    switch (f.stage) {
      case Stage::Ground:  // text is taken above
        break;
      case Stage::Escape:
        escape_byte(f, byte, out);
        break;
      case Stage::CsiLeader:
      case Stage::CsiParameters:
      case Stage::CsiIntermediates:
        at = csi_bytes(f, bytes, at, out);
        break;
      case Stage::String:
        hold(f, bytes.substr(at, 1));
        if (f.device_control && f.held.size() > kLongestStatusRequest) f.held.clear();  // no request it answers
        break;
      case Stage::StringEscape:
        if (byte == '\\') {
          finish_string(f, "\x1b\\", out);
        } else {
          // Anything but ST abandons the string and is read as the byte after an ESC.
          start(f, Stage::Escape, "\x1b");
          escape_byte(f, byte, out);
        }
        break;
    }
  }
}

}  // namespace zv
