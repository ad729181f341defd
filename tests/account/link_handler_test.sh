#!/usr/bin/env bash
# The development run's handler of quillarymac links: registered for the user alone, it hands a
# link to the build's binary with the run's variables, and unregistering gives the links back.
set -euo pipefail
handler="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$scratch/build dir"
printf '[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quillarymac=quillary.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
# The stand-in for the build's binary says what it was given.
cat >"$scratch/build dir/quillary" <<'APP'
#!/usr/bin/env bash
printf 'base=%s\nargs=%s\n' "$QUILLARY_BASE_URL" "$*"
APP
chmod +x "$scratch/build dir/quillary"
launcher="$scratch/build dir/quillary-link"

fail() { echo "link_handler_test: $*" >&2; exit 1; }

"$handler" register "$scratch/build dir/quillary" "$launcher" "QUILLARY_BASE_URL=http://127.0.0.1:8765" \
  "QUILLARY_AUTH_ANON_KEY=key with spaces"
entry="$XDG_DATA_HOME/applications/quillary-development.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'MimeType=x-scheme-handler/quillarymac;' "$entry" || fail "the entry does not take the links"
grep -q '^x-scheme-handler/quillarymac=quillary-development.desktop$' "$XDG_CONFIG_HOME/mimeapps.list" ||
  fail "not the default handler: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
grep -q '^text/html=browser.desktop$' "$XDG_CONFIG_HOME/mimeapps.list" || fail "another default was lost"

# What the desktop runs for a link: the Exec line with %u replaced by the link.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "\"$launcher\" %u" ] || fail "Exec is $exec_line"
link='quillarymac://auth/callback?code=abc'
out=$("$launcher" "$link")
[ "$out" = "$(printf 'base=http://127.0.0.1:8765\nargs=%s' "$link")" ] || fail "the build got: $out"

"$handler" unregister "$launcher"
[ ! -e "$entry" ] || fail "the entry stayed"
[ ! -e "$launcher" ] || fail "the launcher stayed"
grep -q '^x-scheme-handler/quillarymac=quillary.desktop$' "$XDG_CONFIG_HOME/mimeapps.list" ||
  fail "the earlier handler was not given back: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
echo "link_handler_test: ok"
