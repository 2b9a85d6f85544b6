// runtime/json.h — reading JSON texts by path ("choices[0].message.content") with a per-thread
// cache of the last parsed document, reading a parsed document without errors, and writing
// JSON: quoted texts and objects built member by member.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// The text a getter reads. Handed a text value, the cache keeps a share of its buffer, so the
// next call with the same value finds the cached document without comparing the bytes.
struct JsonText {
  JsonText(const StrValue& text) noexcept : bytes(text.view()), value(&text) {}
  JsonText(std::string_view text) noexcept : bytes(text) {}
  JsonText(const std::string& text) noexcept : bytes(text) {}
  JsonText(const char* text) noexcept : bytes(text) {}
  std::string_view bytes;
  const StrValue* value = nullptr;  // set when the text is a text value
};

bool json_valid(JsonText text);
bool json_has(JsonText text, std::string_view path, CodeLocation where = {});
int64_t json_int(JsonText text, std::string_view path, CodeLocation where = {});
int64_t json_len(JsonText text, std::string_view path, CodeLocation where = {});
StrValue json_text(JsonText text, std::string_view path, CodeLocation where = {});

StrValue json_quote(std::string_view text);
// json_quote(text) appended to out, with no text of its own in between.
void append_json_quoted(std::string& out, std::string_view text);
StrValue json_pair(std::string_view key, std::string_view value);

// A compact JSON object written member by member, in the order the members are added, with no
// spaces: JsonObject().text("a", "x").number("n", 3).take() is {"a":"x","n":3}. Keys and texts
// are quoted as json_quote does; raw values are written as given.
class JsonObject {
 public:
  // `reserve`: bytes to make room for up front, for bodies that carry a long text.
  explicit JsonObject(size_t reserve = 0);

  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, int64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& object(std::string_view key, const JsonObject& value);
  // A value that is JSON text already (a number read as text, an object, an array).
  JsonObject& raw(std::string_view key, std::string_view json);
  // An array of items that are JSON text already; each piece is one item or a comma-joined list
  // of items, and empty pieces are left out.
  JsonObject& items(std::string_view key, std::initializer_list<std::string_view> pieces);

  // The finished object, handed over: call once, last.
  std::string take();
  StrValue take_value();

 private:
  void start_member(std::string_view key);

  std::string out_;
};

// A parsed document, read by the getters' paths; copies share it. Every read answers "no value"
// for what is absent or has another shape, never an error, so replies from outside can be read
// member by member without testing each one first.
class JsonDoc {
 public:
  // A value inside a parsed tree, keeping the whole tree alive (made by the functions below).
  explicit JsonDoc(std::shared_ptr<const void> node) noexcept : node_(std::move(node)) {}

  // The value at the path, sharing this tree.
  std::optional<JsonDoc> at(std::string_view path) const;
  // Item `index` of an array; nothing for other values and past the end.
  std::optional<JsonDoc> item(size_t index) const;
  // A string's own text; any other value as compact JSON (as json_text).
  std::optional<StrValue> text(std::string_view path = {}) const;
  // A JSON string's own text; nothing for every other value.
  std::optional<StrValue> string_text(std::string_view path = {}) const;
  // A JSON true or false; nothing for every other value (the string "true" included).
  std::optional<bool> boolean(std::string_view path = {}) const;
  // A JSON integer within the signed 64-bit range; floats (2.0 too), quoted numbers and every
  // other value give nothing.
  std::optional<int64_t> whole_number(std::string_view path = {}) const;
  // Any finite JSON number, whole or not; nothing for quoted numbers and every other value.
  std::optional<double> number(std::string_view path = {}) const;
  // The number of items of an array; nothing for any other value (a string starting with "["
  // included).
  std::optional<size_t> array_size(std::string_view path = {}) const;

 private:
  std::shared_ptr<const void> node_;  // points at a value of the tree it shares
};

// The document of a text that parses (through the per-thread cache), else nothing.
std::optional<JsonDoc> json_document(JsonText text);
// The same without the cache, for any thread (a job parses its reply off the window's thread).
std::optional<JsonDoc> parse_json_document(std::string_view text);

// Texts parsed on the calling thread so far (successful or not); lets tests see the cache work.
uint64_t json_parse_count() noexcept;

}  // namespace zv
