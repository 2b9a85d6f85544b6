// window/icons.cpp — the icon name table and the logo widget (the embedded application icon as a
// texture, made once per run). Window thread for logo(); icon() anywhere.

#include "window/icons.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/icon.h"
#include "window/toolkit.h"

namespace zv {

namespace {

// Position in this table is also position in kGlyphText, which is built from it, so rows may be
// added or moved freely. Names must be unique because the search stops at the first match, but
// glyphs may repeat: "redo" and "refresh" share one.
constexpr IconName kIcons[] = {
    {"arrow-right", 0xE06C}, {"bank", 0xE0B4},        {"bell", 0xE0CE},         {"book", 0xE0E6},
    {"brain", 0xE74E},       {"bug", 0xE5F4},         {"calendar", 0xE10A},     {"card", 0xE1D2},
    {"caret-down", 0xE136},  {"caret-right", 0xE13A}, {"chart", 0xE150},        {"chart-line", 0xE154},
    {"chart-pie", 0xE158},   {"chat", 0xE16C},        {"check", 0xE182},        {"check-circle", 0xE184},
    {"clock", 0xE19A},       {"cloud", 0xE1AA},       {"code", 0xE914},         {"copy", 0xE1CA},
    {"cube", 0xE1DA},        {"dots", 0xE1FE},        {"download", 0xE20C},     {"envelope", 0xE214},
    {"export", 0xEAF0},      {"eye", 0xE220},         {"file", 0xE230},         {"file-plus", 0xE236},
    {"filter", 0xE266},      {"flame", 0xE242},       {"folder", 0xE24A},       {"folder-open", 0xE256},
    {"folder-plus", 0xE258}, {"gear", 0xE272},        {"globe", 0xE288},        {"google", 0xE292},
    {"home", 0xE2C2},        {"image", 0xE2CA},       {"info", 0xE2CE},         {"key", 0xE2D6},
    {"layout", 0xE6D6},      {"lightning", 0xE2DE},   {"link", 0xE2E2},         {"list", 0xE2F0},
    {"lock", 0xE2FA},        {"minus", 0xE32A},       {"money", 0xE550},        {"moon", 0xE330},
    {"note", 0xE348},        {"pencil", 0xE3B4},      {"play", 0xE3D0},         {"plug", 0xEB5A},
    {"plus", 0xE3D4},        {"receipt", 0xE3EC},     {"redo", 0xE036},         {"refresh", 0xE036},
    {"robot", 0xE762},       {"rocket", 0xE3FE},      {"save", 0xE248},         {"search", 0xE30C},
    {"send", 0xE396},        {"share", 0xE408},       {"sign-out", 0xE42A},     {"sort", 0xE098},
    {"sparkle", 0xE6A2},     {"star", 0xE46A},        {"stop", 0xE46C},         {"sun", 0xE472},
    {"table", 0xE476},       {"terminal", 0xEAE8},    {"text", 0xE23A},         {"trash", 0xE4A6},
    {"undo", 0xE038},        {"upload", 0xE4C0},      {"user", 0xE4C2},         {"user-plus", 0xE4D0},
    {"users", 0xE4D6},       {"warning", 0xE4E0},     {"x", 0xE4F6},
};
static_assert(std::size(kIcons) == 79, "the icon table has 79 names");

// "check-circle" has 12 letters and is the longest name in the table. A longer name added without
// raising this limit would compile and still draw the fallback glyph.
constexpr size_t kLongestName = 12;  // names of other lengths go straight to the fallback

// Each glyph in the private-use area is three bytes of UTF-8.
constexpr std::array<char, 3> utf8_of(char32_t c) {
  // The three-byte form carries 4, 6 and 6 bits, which is right for code points from 0x800 to
  // 0xFFFF. For example 0xE06C splits into 0xE, 0x01 and 0x2C and becomes the bytes EE 81 AC.
  return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Runs at compile time. The extra slot at index N holds the fallback glyph, so a failed search can
// use the table's size as its index.
template <size_t N>
constexpr auto encode_all() {
  std::array<std::array<char, 3>, N + 1> out{};
  for (size_t i = 0; i < N; ++i) out[i] = utf8_of(kIcons[i].glyph);
  out[N] = utf8_of(kIconFallback);
  return out;
}

constexpr auto kGlyphText = encode_all<std::size(kIcons)>();

// Accepts 0 up to and including the number of names, without a check. The length is passed as 3
// because the entries have no terminating zero.
StrValue glyph_text(size_t index) noexcept {
  return StrValue::literal(std::string_view(kGlyphText[index].data(), 3));
}

}  // namespace

std::span<const IconName> icon_table() noexcept { return kIcons; }

StrValue icon(std::string_view name) noexcept {
  if (!name.empty() && name.size() <= kLongestName) {
    for (size_t i = 0; i < std::size(kIcons); ++i) {
      if (kIcons[i].name.size() == name.size() && kIcons[i].name == name) return glyph_text(i);
    }
  }
  // One past the last name is the fallback slot from encode_all(); empty, overlong and unknown
  // names all end here.
  return glyph_text(std::size(kIcons));
}

// [SECTION] Logo

namespace {

// GL never hands out 0 as a texture name, so 0 can mean "not made yet".
thread_local GLuint t_logo_texture = 0;  // made on the first logo() call, kept until exit

// Needs a current GL context. Decoding comes first, so a bad image raises its error before any GL
// object exists.
GLuint make_logo_texture(std::span<const unsigned char> png, CodeLocation where) {
  int width = 0, height = 0, channels = 0;
  // The final 4 asks for four channels whatever the file holds, to match the GL_RGBA upload below;
  // `channels` only receives the file's own count.
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    std::string message = "app_icon: not a valid PNG: ";
    message += stbi_failure_reason() ? stbi_failure_reason() : "unknown error";
    raise_error(message, where);
  }
  // The renderer blends straight alpha, so the decoded colours go up as they are.
  GLuint texture = 0;
  GLint previous = 0;
  // The current binding is remembered and put back after the upload, so drawing code that relies
  // on its own bound texture is not disturbed.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // GL's default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
  // the texture would be incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  // glTexImage2D has read the pixels by the time it returns, so they can be freed here.
  stbi_image_free(pixels);
  return texture;
}

}  // namespace

void logo(double size, CodeLocation where) {
  guard(where);
  const std::optional<std::span<const unsigned char>> png = app_icon_bytes();
  if (!png) raise_error("logo(): call app_icon(\"icon.png\") first", where);
  // The texture comes from the bytes of the first successful call and later calls reuse it,
  // although an icon must still be stored each time.
  if (t_logo_texture == 0) t_logo_texture = make_logo_texture(*png, where);
  // NaN has to be caught before the clamp, which would pass it through. A size of -5 gives 0 and
  // 5000 gives 4096; a side of 0 still takes a place in the layout, with the item gap after it.
  const float side = std::isfinite(size) ? std::clamp(float(size), 0.0f, 4096.0f) : 0.0f;
  const Rect r = take_rect({side, side}, where);
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t_logo_texture)),
                                       ImVec2(r.left, r.top), ImVec2(r.right, r.bottom));
}

}  // namespace zv
