// window/terminal/terminal_filter.h — what of a program's output may reach the terminal emulator
// (libvterm 0.1.4). Every byte a program prints is outside input, and the emulator loops for ever,
// or writes past its storage, on some of it; the filter reads the output with the emulator's own
// parser states, so it sees exactly the sequences the emulator would act on, and passes on whole
// only those whose effect is bounded:
//
//   what comes in                               what goes on
//   printable ASCII, valid UTF-8                 as it came
//   UTF-8 that is cut, overlong or not a         U+FFFD, as the emulator would draw it (a character
//     character; a code point above U+10FFFF       cut by anything but its own bytes is ended there)
//   U+0080 to U+009F written as UTF-8            nothing (the emulator moved the cursor left)
//   NUL, DEL, CAN, SUB                           nothing (they only end a sequence)
//   other C0 controls                            at once, also from inside a sequence
//   ESC N, ESC O (single shifts)                 nothing
//   ESC 8 (restore the cursor)                   followed by CSI ? h, which puts it back on screen
//   other escapes and C1 controls                as they came
//   CSI with more than 16 parameters, or held    nothing
//     longer than 1024 bytes
//   CSI b (repeat) with no leader, intermediate  ESC [ n b, n the count clamped to 1..65535, only
//                                                  when the last character printed surely takes a cell
//   other CSI                                    as it came, parameters above 65535 lowered to it
//   OSC                                          whole, at its terminator (up to 1024 bytes)
//   DCS                                          only the five status requests libvterm answers
//
// A sequence or a character split across calls is held until it is complete, so the emulator is
// always at rest between two pieces of what the filter gave out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

struct TerminalOutputFilter {
  // libvterm's parser states, one for one; String is an OSC or a DCS.
  enum class Stage : uint8_t { Ground, Escape, CsiLeader, CsiParameters, CsiIntermediates, String, StringEscape };
  Stage stage = Stage::Ground;
  bool device_control = false;  // String: a DCS, else an OSC
  bool repeatable = false;      // the last character printed surely takes a cell, so a repeat copies it
  bool csi_private = false;     // the held sequence has a leader or an intermediate byte: not a repeat
  bool clamped = false;         // one of its parameters is above the largest passed on
  uint16_t separators = 0;      // its parameter separators so far (saturates past the limit)
  uint32_t parameter = 0;       // the value of its current parameter (saturates)
  std::string held;             // the sequence read so far; empty when dropped
  char32_t code = 0;            // a UTF-8 character being decoded
  uint8_t continuation = 0;     // its bytes still to come
  uint8_t length = 0;           // its length in bytes
  std::string unfinished;       // its bytes so far, when an earlier call ended inside it
};

// Appends to `out` what of `bytes` may be fed to the emulator. Pure apart from `filter`.
void filter_terminal_output(TerminalOutputFilter& filter, std::string_view bytes, std::string& out);

}  // namespace zv
