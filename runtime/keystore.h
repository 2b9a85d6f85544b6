// runtime/keystore.h — named secrets in the desktop's secret store (Secret Service: service
// "Zovra", account = the entry name). When the store refuses, a secret set during the run is held
// in memory for the rest of the run only; what the store gave or took is answered from memory
// after the first time. Old plain-text key files are read and removed, never written. Any
// thread; the store may block while it talks to the desktop (a locked or a new keyring asks the
// user first).
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

// The store's secret, else this run's, else the old key file's content; else the empty text.
StrValue keychain_get(std::string_view name);
// Whether keychain_get of the name answers from this run's memory, without asking the store.
bool keychain_known(std::string_view name);
// Into the store, else into this run's memory; the old key file is removed either way. True when
// the store took it, false when it is kept for this run only (sign-in tells the user so).
bool keychain_set(std::string_view name, std::string_view secret);
// Removes the store's entry, this run's entry and the old key file; failures are ignored.
void keychain_delete(std::string_view name);

// <config>/zovr/keys/<name with every character but A-Z a-z 0-9 - as "_">, where <config> is
// XDG_CONFIG_HOME when it is set and absolute, else home_dir() + "/.config".
StrValue key_file_path(std::string_view name);

}  // namespace zv
