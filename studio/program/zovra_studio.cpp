// studio/program/zovra_studio.cpp — the program's entry: the window host runs the Studio's frame.
#include "studio/main.h"
#include "window/host.h"

int main() { zv::run_program(zv::frame); }
