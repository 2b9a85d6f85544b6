// Each state machine's values are a type of their own. Built with -DPLANT_<case>, one line below is
// replaced by a misuse that must not compile; without a case the file compiles, so a planted build
// that fails can only fail on its planted line.
#include "runtime/state_choice.h"
#include "studio/ai.h"
#include "studio/deskapp.h"
#include "studio/learn.h"
#include "studio/main_view.h"
#include "studio/space.h"

namespace zv {

bool planted_uses() {
  // Another machine's value, a text, and the sync state's text, given to a phase.
#if defined(PLANT_OTHER_MACHINES_VALUE)
  set_sync_phase(AiPhase::Asking);
#elif defined(PLANT_TEXT_AS_VALUE)
  set_sync_phase("push");
#elif defined(PLANT_SYNC_STATE_AS_PHASE)
  set_sync_phase(kSyncLive);
#elif defined(PLANT_TYPO)
  set_sync_phase(SyncPhase::Pusj);
#else
  set_sync_phase(SyncPhase::Push);
#endif

  // A phase as a dialog kind, a text as a dialog kind.
#if defined(PLANT_PHASE_AS_DIALOG_KIND)
  show_dialog(SyncPhase::Push);
#elif defined(PLANT_TEXT_AS_DIALOG_KIND)
  show_dialog("trash");
#else
  show_dialog(DialogKind::Trash);
#endif

  // Comparisons with another machine's value and with a text.
#if defined(PLANT_COMPARED_WITH_OTHER_MACHINE)
  if (app_phase() == LessonPhase::Sending) return true;
#elif defined(PLANT_COMPARED_WITH_TEXT)
  if (sync_phase() == "push") return true;
#elif defined(PLANT_DIALOG_KIND_COMPARED_WITH_TEXT)
  if (dialog_kind() != "") return true;
#else
  if (app_phase() == AppPhase::Compiling || dialog_kind() != DialogKind::None) return true;
#endif

  // The raw key is its owner's alone.
#if defined(PLANT_KEY_OUTSIDE_ITS_OWNER)
  state_set(kSyncPhase, "push");
#endif

  // A machine's table: one text for each value, no text twice.
#if defined(PLANT_TABLE_TOO_SHORT)
  constexpr StateChoice<AppPhase> kPlanted{"planted", "", "compiling"};
#elif defined(PLANT_TABLE_TEXT_TWICE)
  constexpr StateChoice<AppPhase> kPlanted{"planted", "", "compiling", "compiling"};
#else
  constexpr StateChoice<AppPhase> kPlanted{"planted", "", "compiling", "placing"};
#endif
  // And its value is that machine's.
#if defined(PLANT_OTHER_MACHINES_VALUE_TO_A_TABLE)
  kPlanted.set(LessonPhase::Sending);
#else
  kPlanted.set(AppPhase::Placing);
#endif
  return kPlanted.get() == AppPhase::Idle;
}

}  // namespace zv
