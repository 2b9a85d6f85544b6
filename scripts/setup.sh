#!/usr/bin/env bash
# scripts/setup.sh — installs everything the Studio needs to build, run and test on a fresh
# Debian machine: the Debian packages, Dear ImGui 1.90.1 from Debian's source package, and the
# two font packages from npm. Quick when everything is already there; safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third_party="$root/third_party"
imgui_version="1.90.1"
phosphor_version="2.1.2"
noto_emoji_version="5.3.2"

debian_packages=(
  build-essential cmake ninja-build pkg-config git xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libfreetype-dev libgl-dev libgl1-mesa-dri libegl1
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libsecret-1-dev libglib2.0-dev dbus dbus-x11 gnome-keyring
  libvterm-dev libstb-dev libicu-dev liblz4-dev
  fonts-inter fonts-jetbrains-mono python3-fonttools
  xvfb xauth xdg-utils python3 xclip xdotool libsecret-tools desktop-file-utils openbox wmctrl
  openssl ca-certificates tzdata
  clang libclang-rt-dev gdb
)

fail() { echo "setup: $*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# One dpkg-query for the whole list: one per package made the nothing-to-do run take seconds.
missing_packages() {
  local p name status
  local -A installed=()
  while read -r name status; do
    if [ "$status" = "ii" ]; then installed["$name"]=1; fi
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${debian_packages[@]}" 2>/dev/null || true)
  for p in "${debian_packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
  done
}

install_debian_packages() {
  local missing
  missing="$(missing_packages)"
  # npm may come bundled with a Node.js of the machine's own; only add Debian's when none is there.
  command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
  missing="$(echo $missing)"
  [ -z "$missing" ] && return 0
  echo "setup: installing Debian packages:" $missing
  as_root apt-get update -q || fail "apt-get update failed: Debian's package registry can't be reached"
  # shellcheck disable=SC2086
  as_root apt-get install -y -q --no-install-recommends $missing \
    || fail "apt-get install failed for: $missing"
}

# Debian's binary libimgui is an older release built with 16-bit characters; we build the
# toolkit in-tree from trixie's source package instead. Only a deb-src entry is added, so no
# binary package of another suite can reach this machine.
trixie_sources="/etc/apt/sources.list.d/zovra-trixie-src.sources"

fetch_imgui() {
  local dest="$third_party/imgui"
  if [ -f "$dest/imgui.h" ] && grep -q "#define IMGUI_VERSION *\"$imgui_version\"" "$dest/imgui.h"; then
    return 0
  fi
  if [ ! -f "$trixie_sources" ]; then
    as_root tee "$trixie_sources" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get update -q || fail "apt-get update failed after adding the trixie source entry"
  fi
  local work
  work="$(mktemp -d)"
  chmod 755 "$work"  # apt's download user must be able to write there
  trap 'rm -rf "$work"' RETURN
  (cd "$work" && apt-get source --download-only -q imgui) \
    || { as_root apt-get update -q && (cd "$work" && apt-get source --download-only -q imgui); } \
    || fail "apt-get source imgui failed: is Debian's trixie source index reachable?"
  local tarball
  tarball="$(ls "$work"/imgui_*.orig.tar.* 2>/dev/null | head -n1)"
  [ -n "$tarball" ] || fail "the imgui source package held no original tarball"
  mkdir -p "$work/x"
  tar -xf "$tarball" -C "$work/x" || fail "couldn't unpack $tarball"
  local top
  top="$(find "$work/x" -maxdepth 2 -name imgui.h -printf '%h\n' | head -n1)"
  [ -n "$top" ] || fail "no imgui.h in $tarball"
  grep -q "#define IMGUI_VERSION *\"$imgui_version\"" "$top/imgui.h" \
    || fail "the imgui source package is not version $imgui_version ($(grep -m1 'define IMGUI_VERSION ' "$top/imgui.h"))"
  [ -f "$top/backends/imgui_impl_sdl2.cpp" ] && [ -f "$top/backends/imgui_impl_opengl3.cpp" ] \
    && [ -f "$top/misc/freetype/imgui_freetype.cpp" ] \
    || fail "the imgui sources lack the SDL2/OpenGL3 backends or misc/freetype"
  mkdir -p "$third_party"
  rm -rf "$dest.new"
  mv "$top" "$dest.new"
  rm -rf "$dest"
  mv "$dest.new" "$dest"
  echo "setup: Dear ImGui $imgui_version unpacked into third_party/imgui"
}

# npm pack fetches the published tarball alone: no package.json, no dependency tree.
fetch_npm_package() {
  local spec="$1" dest="$2" probe="$3"
  [ -f "$dest/$probe" ] && return 0
  local work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  (cd "$work" && npm pack --silent "$spec" >/dev/null) || fail "npm pack $spec failed: is the npm registry reachable?"
  mkdir -p "$work/x"
  tar -xzf "$work"/*.tgz -C "$work/x" || fail "couldn't unpack $spec"
  [ -f "$work/x/package/$probe" ] || fail "$spec has no $probe"
  mkdir -p "$(dirname "$dest")"
  rm -rf "$dest"
  mv "$work/x/package" "$dest"
  echo "setup: $spec unpacked into ${dest#"$root"/}"
}

install_debian_packages
fetch_imgui
fetch_npm_package "@phosphor-icons/web@$phosphor_version" "$third_party/phosphor-icons-web" \
  "src/regular/Phosphor.ttf"
fetch_npm_package "@fontsource/noto-emoji@$noto_emoji_version" "$third_party/fontsource-noto-emoji" \
  "files/noto-emoji-emoji-400-normal.woff"
