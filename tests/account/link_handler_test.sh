#!/usr/bin/env bash
# The development run's handler of quillarymac links: registered for the user alone, it hands a
# link to the build's binary with the run's variables, and unregistering gives the links back.
#
# Every case runs with and without xdg-utils' xdg-mime (a stand-in that answers as the real one
# does; the real tool as well where the machine has it, or where QUILLARY_XDG_UTILS names a
# folder holding xdg-mime and xdg-open), with and without a recognised desktop, with no earlier
# handler, one whose desktop file is not installed and one that is, and a launcher path with and
# without spaces. Nothing of the host's desktop is read: the XDG folders are temporary and PATH
# holds only plain tools and what the case means to have.
set -euo pipefail
handler=$(realpath "$1")
scratch=$(mktemp -d /tmp/quillary-link-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "link_handler_test [$case_name]: $*" >&2; exit 1; }
case_name="setup"

scheme="x-scheme-handler/quillarymac"
entry_name="quillary-development.desktop"

# Plain tools only: no xdg-utils, no desktop opener (gio, kde-open, exo-open), no dbus-send or
# xprop through which xdg-utils would ask the session what desktop it is.
tools="$scratch/tools"
mkdir -p "$tools"
for tool in bash sh env awk sed grep cat mkdir rm mv cp realpath dirname basename chmod cut tr head \
  tail which mktemp uname readlink touch sort ls wc egrep fgrep xargs id stat printf; do
  if found=$(type -P "$tool"); then
    ln -s "$found" "$tools/$tool"
  fi
done

# A stand-in for xdg-mime, answering as the real one does where it matters here: "default"
# writes the user's mimeapps.list; "query default" reads the desktop's own list before the
# plain one and answers only a handler whose desktop file is installed.
fake_xdg="$scratch/fake-xdg"
mkdir -p "$fake_xdg"
cat >"$fake_xdg/xdg-mime" <<'FAKE'
#!/usr/bin/env bash
set -eu
config="${XDG_CONFIG_HOME:-$HOME/.config}"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
value_in() {
  [ -f "$1" ] || return 0
  awk -v key="$2" '/^\[/ { s = $0; next } s == "[Default Applications]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}
installed() {
  local dir
  for dir in "$data" ${XDG_DATA_DIRS//:/ }; do
    [ -f "$dir/applications/$1" ] && return 0
  done
  return 1
}
case "$1 ${2:-}" in
  "query default")
    lists=()
    if [ -n "${XDG_CURRENT_DESKTOP:-}" ]; then
      lists+=("$config/$(printf '%s' "${XDG_CURRENT_DESKTOP%%:*}" | tr '[:upper:]' '[:lower:]')-mimeapps.list")
    fi
    lists+=("$config/mimeapps.list")
    for list in "${lists[@]}"; do
      IFS=';' read -ra apps <<<"$(value_in "$list" "$3")"
      for app in "${apps[@]}"; do
        if [ -n "$app" ] && installed "$app"; then echo "$app"; exit 0; fi
      done
    done
    ;;
  default*)
    mkdir -p "$config"
    list="$config/mimeapps.list"
    touch "$list"
    awk -v key="$3" -v app="$2" '
      /^\[/ { if (s == "[Default Applications]" && !done) { print key "=" app; done = 1 } s = $0; if (s == "[Default Applications]") seen = 1; print; next }
      s == "[Default Applications]" && index($0, key "=") == 1 { if (!done) { print key "=" app; done = 1 } next }
      { print }
      END { if (!done) { if (!seen) print "[Default Applications]"; print key "=" app } }' "$list" >"$list.new"
    mv "$list.new" "$list"
    ;;
  *) exit 1 ;;
esac
FAKE
chmod +x "$fake_xdg/xdg-mime"

# The real xdg-utils, when there is one to try: only xdg-mime and xdg-open are put on PATH.
real_xdg=""
real_source="${QUILLARY_XDG_UTILS:-}"
if [ -z "$real_source" ] && host_mime=$(type -P xdg-mime); then
  real_source=$(dirname "$host_mime")
fi
if [ -n "$real_source" ] && [ -x "$real_source/xdg-mime" ] && [ -x "$real_source/xdg-open" ]; then
  real_xdg="$scratch/real-xdg"
  mkdir -p "$real_xdg"
  ln -s "$real_source/xdg-mime" "$real_xdg/xdg-mime"
  ln -s "$real_source/xdg-open" "$real_xdg/xdg-open"
fi

user_line() {
  awk -v key="$scheme" '/^\[/ { s = $0; next } s == "[Default Applications]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); found = 1 } END { if (!found) print "<none>" }' \
    "$XDG_CONFIG_HOME/mimeapps.list"
}

# Opens a link as the desktop would with this entry: through the real xdg-open where there is
# one, and always by the Exec line's own words, split at spaces and taken literally, as
# xdg-open does without a recognised desktop.
open_link() {
  local link="$1" entry="$2" exec_line program rest
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  read -r program rest <<<"$exec_line"
  [ "$rest" = "%u" ] || fail "Exec is $exec_line"
  [ -x "$program" ] || fail "Exec names no program xdg-open can run: $exec_line"
  : >"$got"
  "$program" "$link"
  check_got "$link" "the Exec line"
  if [ "$tool" = real ]; then
    : >"$got"
    DISPLAY=:0 xdg-open "$link" || fail "xdg-open failed with $?"
    check_got "$link" "xdg-open"
  fi
}

check_got() {
  local want
  want=$(printf 'base=http://127.0.0.1:8765\nkey=key with spaces\nargs=%s' "$1")
  [ "$(cat "$got")" = "$want" ] || fail "through $2 the build got: $(cat "$got")"
}

run_case() {
  local tool="$1" desktop="$2" earlier="$3" build_dir="$4"
  case_name="xdg-mime=$tool desktop=${desktop:-none} earlier=$earlier build=$build_dir"
  local root="$scratch/case"
  rm -rf "$root"
  mkdir -p "$root/home" "$root/config" "$root/data/applications" "$root/system" "$root/sysconfig" \
    "$root/runtime" "$root/$build_dir"
  export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_DATA_DIRS="$root/system" XDG_CONFIG_DIRS="$root/sysconfig" XDG_RUNTIME_DIR="$root/runtime"
  unset DISPLAY WAYLAND_DISPLAY DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION \
    GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID LXQT_SESSION_CONFIG XDG_MENU_PREFIX BROWSER
  if [ -n "$desktop" ]; then export XDG_CURRENT_DESKTOP="$desktop"; else unset XDG_CURRENT_DESKTOP; fi
  case "$tool" in
    none) PATH="$tools" ;;
    fake) PATH="$fake_xdg:$tools" ;;
    real) PATH="$real_xdg:$tools" ;;
  esac

  local list="$XDG_CONFIG_HOME/mimeapps.list"
  local before
  case "$earlier" in
    none) before="<none>"; printf '[Default Applications]\ntext/html=browser.desktop\n' >"$list" ;;
    not-installed) before="quillary.desktop" ;;
    installed)
      before="other.desktop"
      printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true %%u\nMimeType=%s;\n' "$scheme" \
        >"$XDG_DATA_HOME/applications/other.desktop"
      ;;
  esac
  if [ "$before" != "<none>" ]; then
    printf '[Default Applications]\ntext/html=browser.desktop\n%s=%s\n' "$scheme" "$before" >"$list"
  fi

  # The stand-in for the build's binary says what it was given.
  got="$root/got"
  cat >"$root/$build_dir/quillary" <<APP
#!/usr/bin/env bash
printf 'base=%s\nkey=%s\nargs=%s' "\$QUILLARY_BASE_URL" "\$QUILLARY_AUTH_ANON_KEY" "\$*" >"$got"
APP
  chmod +x "$root/$build_dir/quillary"
  local launcher="$root/$build_dir/quillary-link"

  "$handler" register "$root/$build_dir/quillary" "$launcher" "QUILLARY_BASE_URL=http://127.0.0.1:8765" \
    "QUILLARY_AUTH_ANON_KEY=key with spaces" || fail "register failed"
  local entry="$XDG_DATA_HOME/applications/$entry_name"
  [ -f "$entry" ] || fail "no desktop entry"
  grep -qx "MimeType=$scheme;" "$entry" || fail "the entry does not take the links"
  [ "$(user_line)" = "$entry_name" ] || fail "not the default handler: $(cat "$list")"
  grep -qx 'text/html=browser.desktop' "$list" || fail "another default was lost: $(cat "$list")"
  if [ "$tool" != none ]; then
    [ "$(xdg-mime query default "$scheme")" = "$entry_name" ] || fail "xdg-mime answers $(xdg-mime query default "$scheme")"
  fi
  open_link 'quillarymac://auth/callback?code=abc&state=x%20y' "$entry"

  # A second registration (a run that ended without unregistering) keeps the earlier handler.
  if [ "$earlier" = not-installed ]; then
    "$handler" register "$root/$build_dir/quillary" "$launcher" "QUILLARY_BASE_URL=http://127.0.0.1:8765" \
      "QUILLARY_AUTH_ANON_KEY=key with spaces" || fail "registering again failed"
  fi

  "$handler" unregister "$launcher" || fail "unregister failed"
  [ ! -e "$entry" ] || fail "the entry stayed"
  [ ! -e "$launcher" ] || fail "the launcher stayed"
  [ -z "$(ls -A "$root/$build_dir" | grep -v '^quillary$' || true)" ] ||
    fail "left in the build folder: $(ls -A "$root/$build_dir")"
  [ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] || fail "left in the runtime folder: $(ls -A "$XDG_RUNTIME_DIR")"
  [ -z "$(ls -A "$XDG_DATA_HOME" | grep -v '^applications$' || true)" ] ||
    fail "left in the data folder: $(ls -A "$XDG_DATA_HOME")"
  [ "$(user_line)" = "$before" ] || fail "the earlier handler $before was not given back: $(cat "$list")"
  grep -qx 'text/html=browser.desktop' "$list" || fail "another default was lost: $(cat "$list")"
  if [ "$tool" != none ]; then
    local answer
    answer=$(xdg-mime query default "$scheme")
    case "$earlier" in
      installed) [ "$answer" = other.desktop ] || fail "xdg-mime answers \"$answer\" after unregistering" ;;
      *) [ -z "$answer" ] || fail "xdg-mime answers \"$answer\" after unregistering" ;;
    esac
  fi
}

tools_to_try=(none fake)
[ -n "$real_xdg" ] && tools_to_try+=(real)
for tool in "${tools_to_try[@]}"; do
  desktops=("" GNOME)
  # Without xdg-utils nothing reads the desktop's name.
  [ "$tool" = none ] && desktops=("")
  for desktop in "${desktops[@]}"; do
    for earlier in none not-installed installed; do
      run_case "$tool" "$desktop" "$earlier" "build dir"
    done
  done
  # A launcher whose path can stand in the Exec line as it is.
  run_case "$tool" "" installed "build"
done

# A default the user chose while the development build held the links stays theirs.
case_name="changed while registered"
run_changed() {
  export HOME="$scratch/changed/home" XDG_CONFIG_HOME="$scratch/changed/config" XDG_DATA_HOME="$scratch/changed/data" \
    XDG_DATA_DIRS="$scratch/changed/system" XDG_RUNTIME_DIR="$scratch/changed/runtime"
  PATH="$tools"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$scratch/changed/build"
  printf '#!/bin/sh\n' >"$scratch/changed/build/quillary"
  chmod +x "$scratch/changed/build/quillary"
  printf '[Default Applications]\n%s=quillary.desktop\n' "$scheme" >"$XDG_CONFIG_HOME/mimeapps.list"
  "$handler" register "$scratch/changed/build/quillary" "$scratch/changed/build/link"
  sed -i "s|^$scheme=.*|$scheme=chosen.desktop|" "$XDG_CONFIG_HOME/mimeapps.list"
  "$handler" unregister "$scratch/changed/build/link"
  [ "$(user_line)" = chosen.desktop ] || fail "the user's choice was replaced: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
}
run_changed

echo "link_handler_test: ok (xdg-mime: ${tools_to_try[*]})"
