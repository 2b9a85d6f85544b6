// tests/gallery/gallery_main.cpp — the gallery program: the window host with the gallery frame.
#include "tests/gallery/gallery.h"
#include "window/host.h"

int main() { zv::run_program(zv::gallery::frame); }
