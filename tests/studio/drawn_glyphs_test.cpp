// tests/studio/drawn_glyphs_test.cpp — every private-use glyph that the window layer or the Studio
// writes by its code point (a char32_t literal or a UTF-8 escape in the source) is in the baked
// atlas, in every size of both families: a missing one draws as the fallback "?".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/headless.h"
#include "window/toolkit.h"

namespace zv::test {
namespace {

constexpr char32_t kPrivateUseFirst = 0xE000, kPrivateUseLast = 0xF8FF;

// Code point → a file that writes it.
std::map<char32_t, std::string> written_private_use_glyphs() {
  std::map<char32_t, std::string> found;
  const std::regex literal(R"(\b0x([EF][0-9A-Fa-f]{3})\b)");
  const std::regex escape(R"(\\x(E[EF])\\x([89AB][0-9A-Fa-f])\\x([89AB][0-9A-Fa-f]))");
  for (const char* layer : {"window", "studio"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(ZOVRA_SOURCE_DIR) / layer)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      const std::string name = entry.path().lexically_relative(ZOVRA_SOURCE_DIR).string();
      for (std::sregex_iterator m(source.begin(), source.end(), literal), end; m != end; ++m) {
        found.emplace(char32_t(std::stoul((*m)[1].str(), nullptr, 16)), name);
      }
      for (std::sregex_iterator m(source.begin(), source.end(), escape), end; m != end; ++m) {
        const unsigned b0 = std::stoul((*m)[1].str(), nullptr, 16), b1 = std::stoul((*m)[2].str(), nullptr, 16),
                       b2 = std::stoul((*m)[3].str(), nullptr, 16);
        found.emplace(char32_t(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)), name);
      }
    }
  }
  // The area's own bounds are written as such, not drawn.
  std::erase_if(found, [](const auto& e) {
    return e.first <= kPrivateUseFirst || e.first >= kPrivateUseLast;
  });
  return found;
}

TEST(DrawnGlyphs, EveryPrivateUseGlyphWrittenByItsCodePointIsBaked) {
  Headless ui(true);
  const std::map<char32_t, std::string> written = written_private_use_glyphs();
  ASSERT_GT(written.size(), 10u);  // the scan found the sources
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    for (float size : baked_sizes(family)) {
      ImFont* font = font_at(family, size);
      ASSERT_NE(font, nullptr);
      for (const auto& [glyph, file] : written) {
        EXPECT_NE(font->FindGlyphNoFallback(ImWchar(glyph_code(glyph))), nullptr)
            << "U+" << std::hex << std::uppercase << uint32_t(glyph) << " of " << file << ", size " << std::dec << size;
      }
    }
  }
}

}  // namespace
}  // namespace zv::test
