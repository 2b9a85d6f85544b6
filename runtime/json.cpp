// runtime/json.cpp — JSON getters by path over a per-thread cache of the last parsed text, parsed
// documents read without errors, and the quoting helpers and object builder that request bodies
// are written with.
// nlohmann-json reads and writes.
//
// Path language: segments split at "."; empty segments are skipped. In each segment, the piece
// before the first "[" is a member name (none when empty); every further piece is an index:
//   "a[0][1]"  member a, item 0, item 1      "[0].message"  item 0 of the root, member message
//   "a[0"      same as "a[0]"                "a[+0]"        "+" allowed before the digits
//   "a[x]", "a[-1]", "a[]]", "[0]message"    lead nowhere (never an error of their own)
#include "runtime/json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv {

using Json = nlohmann::json;

namespace {

// The last text that parsed on this thread, with its document. The text is held as a value:
// a caller's long text is shared rather than copied, and while the cache holds that share the
// buffer's bytes can't change, so meeting the same bytes at the same address is a hit.
struct JsonCache {
  bool filled = false;
  StrValue text;
  std::shared_ptr<const Json> document;
};

thread_local JsonCache t_cache;
thread_local uint64_t t_parse_count = 0;

// The reader's description without its "[json.exception.parse_error.101] " tag.
std::string describe(const Json::exception& error) {
  std::string_view what = error.what();
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

bool cache_holds(const JsonText& given) noexcept {
  if (!t_cache.filled || given.bytes.size() != t_cache.text.size()) return false;
  if (given.bytes.data() == t_cache.text.data()) return true;
  return given.bytes == t_cache.text.view();
}

const std::shared_ptr<const Json>& fill_cache(const JsonText& given, Json&& document) {
  t_cache.text = given.value != nullptr ? *given.value : StrValue(given.bytes);
  t_cache.document = std::make_shared<const Json>(std::move(document));
  t_cache.filled = true;
  return t_cache.document;
}

// The cached or freshly parsed document; null when the text does not parse (the cache stays).
const std::shared_ptr<const Json>* try_document(const JsonText& given) {
  if (cache_holds(given)) return &t_cache.document;
  ++t_parse_count;
  Json parsed = Json::parse(given.bytes.begin(), given.bytes.end(), nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return &fill_cache(given, std::move(parsed));
}

const Json& document_for(const JsonText& given, CodeLocation where) {
  if (cache_holds(given)) return *t_cache.document;
  Json parsed;
  ++t_parse_count;
  try {
    parsed = Json::parse(given.bytes.begin(), given.bytes.end());
  } catch (const Json::exception& error) {
    raise_error("json: not valid JSON (" + describe(error) + ")", where);
  }
  return *fill_cache(given, std::move(parsed));
}

// "+" then ASCII digits that fit 64 bits unsigned; anything else is no index.
bool read_index(std::string_view piece, uint64_t& index) noexcept {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    auto digit = uint64_t(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  index = value;
  return true;
}

// Steps through one segment ("name", "name[0][1]", "[2]"); null when it leads nowhere.
const Json* follow_segment(const Json* current, std::string_view segment) {
  size_t bracket = segment.find('[');
  std::string_view name = segment.substr(0, bracket);
  if (!name.empty()) {
    if (!current->is_object()) return nullptr;
    const auto& members = current->get_ref<const Json::object_t&>();
    auto found = members.find(name);
    if (found == members.end()) return nullptr;
    current = &found->second;
  }
  while (bracket != std::string_view::npos) {
    size_t next = segment.find('[', bracket + 1);
    size_t length = next == std::string_view::npos ? next : next - bracket - 1;
    std::string_view piece = segment.substr(bracket + 1, length);
    bracket = next;
    if (piece.empty()) continue;
    while (!piece.empty() && piece.back() == ']') piece.remove_suffix(1);
    uint64_t index = 0;
    if (!read_index(piece, index) || !current->is_array()) return nullptr;
    const auto& items = current->get_ref<const Json::array_t&>();
    if (index >= items.size()) return nullptr;
    current = &items[index];
  }
  return current;
}

const Json* follow_path(const Json& root, std::string_view path) {
  const Json* current = &root;
  while (current != nullptr) {
    size_t dot = path.find('.');
    std::string_view segment = path.substr(0, dot);
    if (!segment.empty()) current = follow_segment(current, segment);
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return current;
}

std::string dump_scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Compact JSON text of a value, written with a stack of its own: the writer's own recursion
// would overflow the thread's stack on a deeply nested reply.
std::string write_compact(const Json& root) {
  auto opens = [](const Json& value) { return value.is_structured() && !value.empty(); };
  if (!opens(root)) return dump_scalar(root);
  struct Frame {
    const Json* node;
    Json::const_iterator next;
  };
  std::string out(1, root.is_object() ? '{' : '[');
  std::vector<Frame> stack{{&root, root.cbegin()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      out += top.node->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (top.next != top.node->cbegin()) out += ',';
    if (top.node->is_object()) {
      out += dump_scalar(Json(top.next.key()));
      out += ':';
    }
    const Json& child = *top.next;
    ++top.next;  // before the push, which may move `top`
    if (opens(child)) {
      out += child.is_object() ? '{' : '[';
      stack.push_back({&child, child.cbegin()});
    } else {
      out += dump_scalar(child);
    }
  }
  return out;
}

// A JSON integer within the signed 64-bit range (the reader keeps 2^63 and above unsigned).
std::optional<int64_t> whole_number_of(const Json& value) noexcept {
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

StrValue text_of(const Json& value) {
  if (value.is_string()) return StrValue(std::string_view(value.get_ref<const std::string&>()));
  return StrValue(write_compact(value));
}

const Json& value_at(const JsonText& text, std::string_view path, CodeLocation where) {
  const Json* value = follow_path(document_for(text, where), path);
  if (value == nullptr) raise_error("json: nothing at path " + std::string(path), where);
  return *value;
}

}  // namespace

uint64_t json_parse_count() noexcept { return t_parse_count; }

bool json_valid(JsonText text) { return try_document(text) != nullptr; }

bool json_has(JsonText text, std::string_view path, CodeLocation where) {
  return follow_path(document_for(text, where), path) != nullptr;
}

int64_t json_int(JsonText text, std::string_view path, CodeLocation where) {
  std::optional<int64_t> number = whole_number_of(value_at(text, path, where));
  if (!number) raise_error("json: " + std::string(path) + " is not a whole number", where);
  return *number;
}

int64_t json_len(JsonText text, std::string_view path, CodeLocation where) {
  const Json& value = value_at(text, path, where);
  if (value.is_string()) return int64_t(utf8_length(value.get_ref<const std::string&>()));
  if (value.is_array() || value.is_object()) return int64_t(value.size());
  raise_error("json: " + std::string(path) + " has no length", where);
}

StrValue json_text(JsonText text, std::string_view path, CodeLocation where) { return text_of(value_at(text, path, where)); }

// [SECTION] Parsed documents

std::optional<JsonDoc> json_document(JsonText text) {
  const std::shared_ptr<const Json>* document = try_document(text);
  if (document == nullptr) return std::nullopt;
  return JsonDoc(*document);
}

std::optional<JsonDoc> parse_json_document(std::string_view text) {
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return JsonDoc(std::make_shared<const Json>(std::move(parsed)));
}

namespace {
const Json& node_of(const std::shared_ptr<const void>& node) { return *static_cast<const Json*>(node.get()); }
}  // namespace

std::optional<JsonDoc> JsonDoc::at(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr) return std::nullopt;
  return JsonDoc(std::shared_ptr<const void>(node_, value));
}

std::optional<JsonDoc> JsonDoc::item(size_t index) const {
  const Json& value = node_of(node_);
  if (!value.is_array() || index >= value.size()) return std::nullopt;
  return JsonDoc(std::shared_ptr<const void>(node_, &value[index]));
}

std::optional<StrValue> JsonDoc::text(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr) return std::nullopt;
  return text_of(*value);
}

std::optional<StrValue> JsonDoc::string_text(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return text_of(*value);
}

std::optional<bool> JsonDoc::boolean(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<int64_t> JsonDoc::whole_number(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr) return std::nullopt;
  return whole_number_of(*value);
}

std::optional<double> JsonDoc::number(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const auto number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<size_t> JsonDoc::array_size(std::string_view path) const {
  const Json* value = follow_path(node_of(node_), path);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  return value->size();
}

// [SECTION] Writing

void append_json_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text at once: a large one appended line by line would otherwise move the
  // result several times as it grows (the string still grows geometrically across calls).
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs that need no escape are copied whole: most of a source file is such a run.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

StrValue json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return StrValue(std::move(out));
}

StrValue json_pair(std::string_view key, std::string_view value) {
  StrValue quoted_key = json_quote(key);
  StrValue quoted_value = json_quote(value);
  std::string out;
  out.reserve(quoted_key.size() + 1 + quoted_value.size());
  out += quoted_key.view();
  out += ':';
  out += quoted_value.view();
  return StrValue(std::move(out));
}

JsonObject::JsonObject(size_t reserve) {
  out_.reserve(reserve + 2);
  out_ += '{';
}

void JsonObject::start_member(std::string_view key) {
  if (out_.size() > 1) out_ += ',';
  append_json_quoted(out_, key);
  out_ += ':';
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
  start_member(key);
  append_json_quoted(out_, value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view key, int64_t value) {
  start_member(key);
  out_ += int_to_text(value).view();
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  start_member(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  start_member(key);
  out_ += value.out_;
  out_ += '}';
  return *this;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
  start_member(key);
  out_ += json;
  return *this;
}

JsonObject& JsonObject::items(std::string_view key, std::initializer_list<std::string_view> pieces) {
  start_member(key);
  out_ += '[';
  bool first = true;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (!first) out_ += ',';
    out_ += piece;
    first = false;
  }
  out_ += ']';
  return *this;
}

std::string JsonObject::take() {
  out_ += '}';
  std::string done;
  done.swap(out_);
  return done;
}

StrValue JsonObject::take_value() { return value_from_string(take()); }

}  // namespace zv
