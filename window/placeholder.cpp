// window/placeholder.cpp — keeps the window library non-empty until its first sources land.
namespace zv {
void window_layer_linked() {}
}  // namespace zv
