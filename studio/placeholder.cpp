// studio/placeholder.cpp — keeps the studio library non-empty until its first modules land.
namespace zv {
void studio_layer_linked() {}
}  // namespace zv
