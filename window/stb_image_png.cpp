// window/stb_image_png.cpp — stb_image's PNG decoder, compiled in. The shared libstb carries every
// stb library: decoding the window icon and the logo through it kept a third of a megabyte of it
// resident, for a decoder a tenth of that size.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
