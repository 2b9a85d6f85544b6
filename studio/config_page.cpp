// studio/config_page.cpp — the Settings page: the AI keys (kept only in the key store), the
// saving mode, the appearance and the account card. Drawn by the central view while "view" is
// "settings". Uses runtime/ and window/ headers only.

#include <string>

#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/config.h"
#include "studio/core.h"
#include "studio/projects.h"
#include "studio/signin.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/theme.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr double kCardGap = 10;  // points above each card
constexpr double kInnerGap = 4;  // points between a card's parts

// Stores the trimmed text of a key field when there is one; an empty field keeps the stored key.
void store_key(std::string_view field, std::string_view entry) {
  const StrValue key = trim(state_get(field));
  if (!key.empty()) keychain_set(entry, key);
}

std::string saved_mark(std::string_view entry) { return keychain_get(entry).empty() ? "" : "  ✓ saved"; }

}  // namespace

void save_ai_keys() {
  store_key(kClaudeKeyField, "claude_key");
  store_key(kOpenaiKeyField, "openai_key");
  state_set(kClaudeKeyField, "");
  state_set(kOpenaiKeyField, "");
  toast(concat(icon("check"), "  Keys saved in your keychain"));
}

void settings_ai_keys() {
  label(concat(icon("key"), "  AI keys — stored only in this device's keychain"));
  vertical_space(kInnerGap);
  caption("Claude API key (console.anthropic.com → API keys)" + saved_mark("claude_key"));
  password_input(kClaudeKeyField);
  caption("OpenAI API key (platform.openai.com)" + saved_mark("openai_key"));
  password_input(kOpenaiKeyField);
  caption("GPT model");
  text_input(kGptModelField, "gpt-5");
  vertical_space(kInnerGap);
  if (accent_button("Save keys")) save_ai_keys();
  caption(find_claude_cli().empty()
              ? "Terminal AI (Claude Code): not installed"
              : "Terminal AI (Claude Code): found on this device — pick Terminal AI in the assistant panel");
}

void settings_saving() {
  label(concat(icon("save"), "  Saving"));
  caption(concat("Projects live in your Desktop folder: ", studio_root()));
  vertical_space(kInnerGap);
  const std::string_view current = autosave_on() ? "Auto-save" : "Manual";
  const StrValue picked = segmented(ListValue{"Auto-save", "Manual"}, current);
  if (picked != current) set_setting("autosave", picked == "Auto-save" ? "on" : "off");
  secondary_label(autosave_on()
                      ? "Every edit goes to the Desktop folder right away, and changes made there show up here."
                      : "Edits stay in Studio until you press Save & refresh (circle arrow, top bar) or Cmd+S.");
}

void settings_appearance() {
  label(concat(icon("sun"), "  Appearance"));
  StrValue current = state_get(kThemeName);
  if (current.empty()) current = "Dark";
  const StrValue picked = segmented(ListValue{"Dark", "Light"}, current);
  if (picked != current) {
    apply_theme(picked);
    set_setting("theme", picked);
  }
}

void apply_theme(std::string_view name) {
  state_set(kThemeName, name);
  set_theme(name);  // the flag follows the name; the new colours show from the next frame
}

void settings_page() {
  heading("Settings");
  secondary_label(concat("Signed in as ", device_field("email")));
  for (void (*body)() : {settings_ai_keys, settings_saving, settings_appearance, account_page}) {
    vertical_space(kCardGap);
    card(body);
  }
}

}  // namespace zv
