// tests/support/fresh_state.h — puts the process back to how a fresh run of the Studio finds it,
// between tests that share one process: no save of an earlier test still writing, no state key
// (the shell and every module keep theirs in the store), no job record, no queued notice.
#pragma once

#include <initializer_list>
#include <string_view>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "window/toasts.h"

namespace zv::test {

inline void forget_studio_state() {
  wait_for_saves("");  // no write of one test may land in the next one
  forget_jobs();       // nor a reply to one of its requests
  state_forget_prefix("");
  forget_session();    // and no token or back-off of its sign-in
  prune_toasts(unix_time() + 3600);
}

// Empties the named keys (the modules' key constants) in the middle of a test, as a case that
// starts over needs them; the rest of the state stays.
inline void clear_keys(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) state_set(key, "");
}

// Closes every tab without saving: no buffer, saved text or loaded mark is left, nor a current file.
inline void close_tabs_unsaved() {
  for (const StrValue& p : open_tabs()) clear_keys({buffer_key(p), saved_key(p), loaded_key(p)});
  clear_keys({kOpenTabs, kCurrentFile});
}

}  // namespace zv::test
