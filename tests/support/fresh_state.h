// tests/support/fresh_state.h — puts the process back to how a fresh run of the Studio finds it,
// between tests that share one process: no save of an earlier test still writing, no state key
// (the shell and every module keep theirs in the store), no job record, no queued notice.
#pragma once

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

}  // namespace zv::test
