// tests/runtime/state_test.cpp — the process-wide state store. The store is shared by every test
// of the process, so each test uses keys of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/state.h"

namespace {

TEST(StateStore, AbsentEmptyAndReplacedValues) {
  EXPECT_EQ(zv::state_get("st.never"), "");
  EXPECT_EQ(zv::state_get_or("st.never", "fallback"), "fallback");

  // An empty value is a value: the default no longer applies.
  zv::state_set("st.empty", "");
  EXPECT_EQ(zv::state_get("st.empty"), "");
  EXPECT_EQ(zv::state_get_or("st.empty", "fallback"), "");

  zv::state_set("st.twice", "first");
  zv::state_set("st.twice", "second");
  EXPECT_EQ(zv::state_get("st.twice"), "second");
  EXPECT_EQ(zv::state_get_or("st.twice", "fallback"), "second");

  // Setting back to empty keeps the key.
  zv::state_set("st.twice", "");
  EXPECT_EQ(zv::state_get_or("st.twice", "fallback"), "");
}

TEST(StateStore, GetOrNeverCreatesTheKey) {
  EXPECT_EQ(zv::state_get_or("st.probe", "one"), "one");
  EXPECT_EQ(zv::state_get_or("st.probe", "two"), "two");
  EXPECT_EQ(zv::state_get("st.probe"), "");
  EXPECT_EQ(zv::state_get_or("st.probe", "three"), "three");
}

TEST(StateStore, ReadValuesAreCopies) {
  std::string key = "buf:/home/u/Desktop/Zovra/p/main.zv";
  std::string long_text(200, 'x');
  zv::state_set(key, long_text);
  zv::StrValue held = zv::state_get(key);
  std::string edited = zv::state_get_or(key, "");
  zv::state_set(key, "short");
  EXPECT_EQ(held.view(), long_text);
  EXPECT_EQ(edited, long_text);
  EXPECT_EQ(zv::state_get(key), "short");

  // The store keeps its own copies of what it was handed.
  std::string value = "kept";
  std::string key_text = "st.copied";
  zv::state_set(key_text, value);
  value.assign("changed");
  key_text.assign("st.changed");
  EXPECT_EQ(zv::state_get("st.copied"), "kept");
  EXPECT_EQ(zv::state_get("st.changed"), "");
}

TEST(StateStore, KeysAreComparedByAllTheirBytes) {
  using namespace std::string_literals;
  zv::state_forget_prefix("");  // a repeat's empty key: it can't be forgotten alone
  zv::state_set("st.nul\0a"s, "a");
  zv::state_set("st.nul\0b"s, "b");
  zv::state_set("st.nul", "plain");
  zv::state_set("st.Case", "upper");
  EXPECT_EQ(zv::state_get("st.nul\0a"s), "a");
  EXPECT_EQ(zv::state_get("st.nul\0b"s), "b");
  EXPECT_EQ(zv::state_get("st.nul"), "plain");
  EXPECT_EQ(zv::state_get("st.case"), "");
  EXPECT_EQ(zv::state_get(""), "");
  zv::state_set("", "empty key");
  EXPECT_EQ(zv::state_get(""), "empty key");
}

TEST(StateStore, ComparisonsWithoutCopies) {
  using namespace std::string_literals;
  zv::state_set("st.cmp.a", "same text");
  zv::state_set("st.cmp.b", "same text");
  zv::state_set("st.cmp.c", "same tex");
  zv::state_set("st.cmp.nul", "same\0text"s);
  zv::state_set("st.cmp.empty", "");
  EXPECT_TRUE(zv::state_is("st.cmp.a", "same text"));
  EXPECT_FALSE(zv::state_is("st.cmp.a", "same tex"));
  EXPECT_FALSE(zv::state_is("st.cmp.nul", "same"));
  EXPECT_TRUE(zv::state_is("st.cmp.nul", "same\0text"s));
  EXPECT_TRUE(zv::state_same("st.cmp.a", "st.cmp.b"));
  EXPECT_FALSE(zv::state_same("st.cmp.a", "st.cmp.c"));
  // An absent key is the empty text, as state_get reads it.
  EXPECT_TRUE(zv::state_is("st.cmp.absent", ""));
  EXPECT_TRUE(zv::state_same("st.cmp.absent", "st.cmp.empty"));
  EXPECT_FALSE(zv::state_same("st.cmp.absent", "st.cmp.a"));
}

TEST(StateStore, CopiedValuesAreSharedUntilEitherKeyIsSet) {
  zv::state_set("st.copy.buf", std::string(5000, 'b'));
  zv::state_copy("st.copy.saved", "st.copy.buf");
  EXPECT_TRUE(zv::state_same("st.copy.buf", "st.copy.saved"));
  EXPECT_EQ(zv::state_get("st.copy.saved").view(), std::string(5000, 'b'));

  // Setting one key must not change the other, even though they held one text.
  zv::state_set("st.copy.buf", "edited");
  EXPECT_EQ(zv::state_get("st.copy.saved").view(), std::string(5000, 'b'));
  EXPECT_FALSE(zv::state_same("st.copy.buf", "st.copy.saved"));
  zv::state_set("st.copy.saved", "edited");
  EXPECT_TRUE(zv::state_same("st.copy.buf", "st.copy.saved"));
  zv::state_set("st.copy.saved", "again");  // in place now that it holds its own text
  EXPECT_EQ(zv::state_get("st.copy.buf"), "edited");

  // Copying from an absent key gives the empty text, and the key then exists.
  zv::state_copy("st.copy.saved", "st.copy.absent");
  EXPECT_EQ(zv::state_get_or("st.copy.saved", "fallback"), "");
}

// The code editor shares the stored text and edits it through the store.
TEST(StateStore, SharedTextIsEditedInPlaceUnlessSomeoneElseHoldsIt) {
  zv::state_set("st.splice.buf", std::string(100, 'a'));
  std::shared_ptr<const std::string> text = zv::state_share("st.splice.buf");
  const std::string* const first = text.get();
  const uint64_t stamp = zv::state_stamp("st.splice.buf");

  zv::state_splice("st.splice.buf", text, 0, 0, "b");
  zv::state_splice("st.splice.buf", text, 1, 1, "c");
  zv::state_splice("st.splice.buf", text, 99, 50, "");  // the count is clamped to the text
  EXPECT_EQ(text.get(), first) << "only the key and the caller hold it: in place";
  EXPECT_EQ(*text, "bc" + std::string(97, 'a'));
  EXPECT_EQ(zv::state_get("st.splice.buf").view(), *text);
  EXPECT_GT(zv::state_stamp("st.splice.buf"), stamp);

  // A save in progress and a key given the same text keep it as it was.
  const std::shared_ptr<const std::string> saving = zv::state_share("st.splice.buf");
  zv::state_copy("st.splice.saved", "st.splice.buf");
  zv::state_splice("st.splice.buf", text, 0, 2, "");
  EXPECT_NE(text.get(), first);
  EXPECT_EQ(*text, std::string(97, 'a'));
  EXPECT_EQ(*saving, "bc" + std::string(97, 'a'));
  EXPECT_EQ(zv::state_get("st.splice.saved").view(), *saving);
  EXPECT_FALSE(zv::state_same("st.splice.buf", "st.splice.saved"));
  EXPECT_EQ(zv::state_share("st.splice.buf"), text) << "the key holds the new text, not a copy";

  // A key set meanwhile no longer holds the caller's text: the edit is made in a copy of it.
  const std::string* const held = text.get();
  zv::state_set("st.splice.buf", "replaced");
  zv::state_splice("st.splice.buf", text, 0, 0, "z");
  EXPECT_NE(text.get(), held);
  EXPECT_EQ(zv::state_get("st.splice.buf").view(), "z" + std::string(97, 'a'));
}

// Keystrokes into a large text while saves hold it, one save after another, so that copies nobody
// holds any more lend their memory to later ones: every holder keeps the bytes it was given.
TEST(StateStore, EditsWhileSavesHoldALargeTextNeverTouchAHeldText) {
  const std::string start(3 << 20, 'a');
  zv::state_set("st.splice.large", start);
  std::shared_ptr<const std::string> text = zv::state_share("st.splice.large");
  std::string expected = start;
  std::shared_ptr<const std::string> saving, saved;
  std::string saving_expected, saved_expected;
  for (int key = 0; key < 16; ++key) {
    const bool save = key % 4 != 3;  // every fourth keystroke finds no save running: in place
    if (save) {
      saving = zv::state_share("st.splice.large");
      saving_expected = expected;
    }
    const size_t at = size_t(key) * 1000;
    zv::state_splice("st.splice.large", text, at, size_t(key % 3), "xyz");
    expected.replace(at, size_t(key % 3), "xyz");
    ASSERT_EQ(*text, expected) << key;
    if (saved != nullptr) {
      ASSERT_EQ(*saved, saved_expected) << key;
    }
    if (!save) continue;
    ASSERT_EQ(*saving, saving_expected) << key;
    // The save ends: its text becomes the saved one, and the one saved before goes.
    saved = std::move(saving);
    saved_expected = saving_expected;
  }
  EXPECT_EQ(zv::state_get("st.splice.large").view(), expected);
}

// A file's buffer as the editor, saves and the "saved:" key use it, one edit sequence a row:
// after every step the key, the editor's text and every text handed out read as a plain string
// given the same edits would. The texts are large enough that an edit while others hold one
// goes into a copy made ahead of it.
TEST(StateStore, ABufferReadsAsItsEditsSayWhoeverHoldsIt) {
  // e: an edit at the step's offset (removed, inserted); s: a save starts (shares the text);
  // d: the save ends (its text becomes "saved:", the save lets go); c: "saved:" is given the
  // buffer itself; r: the buffer is set from outside (a reload); x: the save lets go unfinished.
  struct Step {
    char op;
    size_t at = 0, removed = 0;
    const char* bytes = "";
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"edits alone", {{'e', 0, 0, "a"}, {'e', 5, 2, "bc"}, {'e', 99, 0, "\n"}}},
      {"an edit while a save holds the text", {{'e', 1, 0, "a"}, {'s'}, {'e', 2, 1, "xy"}, {'d'}, {'e', 3, 0, "z"}}},
      {"edits after a save ended, saved: sharing the buffer", {{'e', 0, 0, "a"}, {'s'}, {'d'}, {'c'}, {'e', 7, 3, ""}, {'e', 0, 0, "q"}}},
      {"two saves before one edit", {{'e', 0, 0, "a"}, {'s'}, {'d'}, {'s'}, {'e', 1, 0, "b"}, {'d'}, {'e', 2, 0, "c"}}},
      {"a reload while a copy is prepared", {{'e', 0, 0, "a"}, {'s'}, {'r', 0, 0, "reloaded"}, {'e', 1, 0, "b"}, {'x'}}},
      {"a save let go before the edit", {{'e', 0, 0, "a"}, {'s'}, {'x'}, {'e', 4, 1, "w"}, {'s'}, {'e', 0, 9, ""}, {'d'}}},
      {"edits at the end and past it", {{'s'}, {'e', size_t(-1), 0, "end"}, {'d'}, {'c'}, {'e', size_t(-1), 5, "!"}}},
  };
  const std::string start = std::string(1 << 20, 'a') + std::string(1000, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("st.table.buf.") + c.name;
    const std::string saved_key = std::string("st.table.saved.") + c.name;
    zv::state_set(key, start);
    std::shared_ptr<const std::string> text = zv::state_share(key);  // the editor's
    std::string expected = start, saving_expected, saved_expected;
    std::shared_ptr<const std::string> saving;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case 'e': {
          const size_t at = std::min(step.at, expected.size());
          zv::state_splice(key, text, step.at, step.removed, step.bytes);
          expected.replace(at, std::min(step.removed, expected.size() - at), step.bytes);
          break;
        }
        case 's':
          saving = zv::state_share(key);
          saving_expected = expected;
          break;
        case 'd':
          zv::state_set_shared(saved_key, std::move(saving));
          saved_expected = saving_expected;
          saving.reset();
          break;
        case 'c':
          zv::state_copy(saved_key, key);
          saved_expected = expected;
          break;
        case 'r':
          zv::state_set(key, step.bytes);
          expected = step.bytes;
          text = zv::state_share(key);
          break;
        case 'x':
          saving.reset();
          break;
      }
      ASSERT_EQ(zv::state_get(key).view(), expected) << step.op;
      ASSERT_EQ(*text, expected) << step.op;
      if (saving != nullptr) {
        ASSERT_EQ(*saving, saving_expected) << step.op;
      }
      if (!saved_expected.empty()) {
        ASSERT_EQ(zv::state_get(saved_key).view(), saved_expected) << step.op;
      }
      ASSERT_EQ(zv::state_same(key, saved_key), zv::state_get(saved_key).view() == expected) << step.op;
    }
  }
}

TEST(StateStore, StampsChangeOnEverySetAndCopy) {
  EXPECT_EQ(zv::state_stamp("st.stamp.never"), 0u);
  zv::state_set("st.stamp", "a");
  const uint64_t first = zv::state_stamp("st.stamp");
  EXPECT_NE(first, 0u);
  EXPECT_EQ(zv::state_stamp("st.stamp"), first);  // reading changes nothing
  zv::state_get("st.stamp");
  EXPECT_EQ(zv::state_stamp("st.stamp"), first);
  zv::state_set("st.stamp", "a");  // the same text is still a new setting
  const uint64_t second = zv::state_stamp("st.stamp");
  EXPECT_NE(second, first);
  zv::state_copy("st.stamp", "st.stamp.never");
  EXPECT_NE(zv::state_stamp("st.stamp"), second);
}

// The host draws another frame after one that changed the store; setting what a key already
// holds (a text field writes back every frame) must not count, or an idle window never rests.
TEST(StateStore, ChangesCountOnlyNewValues) {
  zv::state_forget_prefix("st.changes.");  // "new" is new on a repeat too
  zv::state_set("st.changes.a", std::string(3000, 'a'));
  zv::state_set("st.changes.b", "b");
  const struct {
    const char* what;
    void (*step)();
    bool changes;
  } steps[] = {
      {"the same text again", [] { zv::state_set("st.changes.b", "b"); }, false},
      {"another text", [] { zv::state_set("st.changes.b", "c"); }, true},
      {"a new key, even empty", [] { zv::state_set("st.changes.new", ""); }, true},
      {"a copy of a different text", [] { zv::state_copy("st.changes.b", "st.changes.a"); }, true},
      {"the same copy again", [] { zv::state_copy("st.changes.b", "st.changes.a"); }, false},
      {"an equal text set over the shared one", [] { zv::state_set("st.changes.b", std::string(3000, 'a')); }, false},
      {"a copy of an absent key over an empty one", [] { zv::state_copy("st.changes.new", "st.changes.absent"); },
       false},
      {"one byte more", [] { zv::state_set("st.changes.b", std::string(3001, 'a')); }, true},
  };
  for (const auto& step : steps) {
    const uint64_t before = zv::state_changes();
    step.step();
    EXPECT_EQ(zv::state_changes() != before, step.changes) << step.what;
  }
  const uint64_t before = zv::state_changes();
  zv::state_get("st.changes.b");
  zv::state_is("st.changes.b", "x");
  EXPECT_EQ(zv::state_changes(), before) << "reading";
}

// A tick between frames needs a frame only for what the last watched frame read, and for keys
// made or removed, which it may have looked for.
TEST(StateStore, ShownChangesAreThoseOfKeysTheLastWatchedFrameRead) {
  for (const char* k : {"st.shown.drawn", "st.shown.due", "st.shown.earlier"}) zv::state_set(k, "0");
  zv::state_watch_reads(true);
  zv::state_get("st.shown.earlier");
  zv::state_watch_reads(false);
  zv::state_watch_reads(true);  // the last frame
  zv::state_is("st.shown.drawn", "x");
  {
    const zv::UnshownReads bookkeeping;
    zv::state_get("st.shown.due");
  }
  zv::state_stamp("st.shown.absent");
  zv::state_watch_reads(false);
  zv::state_get("st.shown.due");  // between frames: a tick's own read shows nothing
  const struct {
    const char* what;
    void (*step)();
    bool changed;
    bool shown;
  } steps[] = {
      {"a key the frame read", [] { zv::state_set("st.shown.drawn", "1"); }, true, true},
      {"a key read only in its bookkeeping", [] { zv::state_set("st.shown.due", "1"); }, true, false},
      {"a key read by an earlier frame only", [] { zv::state_set("st.shown.earlier", "1"); }, true, false},
      {"the same value again", [] { zv::state_set("st.shown.drawn", "1"); }, false, false},
      {"a key made", [] { zv::state_set("st.shown.absent", ""); }, true, true},
      {"an edit of a read key",
       [] {
         std::shared_ptr<const std::string> text = zv::state_share("st.shown.drawn");
         zv::state_splice("st.shown.drawn", text, 0, 0, "x");
       },
       true, true},
      {"keys removed", [] { zv::state_forget_prefix("st.shown.absent"); }, true, true},
  };
  for (const auto& step : steps) {
    const uint64_t shown_before = zv::state_shown_changes();
    const uint64_t before = zv::state_changes();
    step.step();
    EXPECT_EQ(zv::state_changes() != before, step.changed) << step.what;
    EXPECT_EQ(zv::state_shown_changes() != shown_before, step.shown) << step.what;
  }
}

TEST(StateStore, ManyKeysSurviveTheMapGrowing) {
  for (int i = 0; i < 20000; ++i) zv::state_set("st.many." + std::to_string(i), std::to_string(i * 7));
  for (int i = 0; i < 20000; i += 37) {
    EXPECT_EQ(zv::state_get("st.many." + std::to_string(i)).view(), std::to_string(i * 7));
  }
  EXPECT_EQ(zv::state_get("st.many.20000"), "");
}

}  // namespace

TEST(StateStore, ForgettingAPrefixRemovesExactlyTheKeysThatBeginWithIt) {
  const char* forgotten[] = {"fp.buf:", "fp.buf:a.zv", "fp.buf:dir/b.zv"};
  const char* kept[] = {"fp.buf", "fp.bu", "fp.saved:a.zv", "x.fp.buf:a.zv"};
  for (const char* key : forgotten) zv::state_set(key, key);
  for (const char* key : kept) zv::state_set(key, key);
  std::shared_ptr<const std::string> held = zv::state_share("fp.buf:a.zv");
  const uint64_t changes = zv::state_changes();

  zv::state_forget_prefix("fp.buf:");
  EXPECT_GT(zv::state_changes(), changes);
  for (const char* key : forgotten) {
    EXPECT_EQ(zv::state_get_or(key, "absent"), "absent") << key;
    EXPECT_EQ(zv::state_stamp(key), 0u) << key;
  }
  for (const char* key : kept) EXPECT_EQ(zv::state_get_or(key, "absent"), key) << key;
  EXPECT_EQ(*held, "fp.buf:a.zv");  // a holder keeps its text

  // A key set again after being forgotten is a key like any other.
  zv::state_set("fp.buf:a.zv", "again");
  EXPECT_EQ(zv::state_get("fp.buf:a.zv").str(), "again");
  EXPECT_NE(zv::state_stamp("fp.buf:a.zv"), 0u);
  const uint64_t quiet = zv::state_changes();
  zv::state_forget_prefix("fp.none:");
  EXPECT_EQ(zv::state_changes(), quiet);
  zv::state_forget_prefix("fp.");
}
