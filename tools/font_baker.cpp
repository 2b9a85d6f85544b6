// tools/font_baker.cpp — rasterises the Studio's fonts at density 1 and writes the atlas file that
// the windowed programs carry (the zovra_baked_fonts library), so that they start without
// rasterising. Run by the build: zovra-font-baker OUTPUT
#include <cstdio>
#include <fstream>
#include <string>

#include "window/toolkit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zovra-font-baker OUTPUT\n");
    return 2;
  }
  ImFontAtlas atlas;
  zv::build_fonts(&atlas, 1.0f);
  const std::vector<unsigned char> bytes = zv::baked_font_bytes(atlas);
  const std::string output = argv[1], partial = output + ".partial";
  std::ofstream file(partial, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  file.close();
  if (bytes.empty() || !file || std::rename(partial.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "zovra-font-baker: couldn't write %s\n", output.c_str());
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
