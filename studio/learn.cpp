// studio/learn.cpp — advance reports: what an AI missed or learned while writing Zovra, sent to
// the Zovra Core and forgotten.
// Uses the runtime's JSON and random built-ins and the Core client.
#include "studio/learn.h"

#include <string>

#include "runtime/encode.h"
#include "runtime/json.h"
#include "studio/core_client.h"

namespace zv {

StrValue advance_body(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                      std::string_view errors) {
  std::string body = "{";
  body += json_pair("kind", kind);
  body += ',';
  body += json_pair("title", title);
  body += ',';
  body += json_pair("text", text);
  body += ',';
  body += json_pair("code", code);
  body += ',';
  body += json_pair("errors", errors);
  body += '}';
  return value_from_string(std::move(body));
}

void send_advance(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                  std::string_view errors) {
  // A fresh name each time: reports never replace one another, and nothing waits for them.
  core_post_job(concat("advance-", random_id()), "/v1/advance", advance_body(kind, title, text, code, errors));
}

}  // namespace zv
