#!/usr/bin/env bash
# Registers zoq:// links with the desktop for the current user: a zoq.desktop entry whose Exec is
# this checkout's binary, made the default handler of x-scheme-handler/zoq. Safe to run again;
# without a desktop (a CI machine) it still writes the files and never fails the set-up.
set -uo pipefail
ROOT="${ZOQ_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BIN="${ZOQ_BUILD_DIR:-$ROOT/build}/bin/zoq"
APPS="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
TARGET="$APPS/zoq.desktop"

# Exec quoting of the desktop entry format: the path in double quotes with \ " ` $ escaped by a
# backslash, then every backslash doubled by the format's string escaping.
quoted=$(printf '%s' "$BIN" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
entry=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) line="Exec=\"$quoted\" %u" ;;
  esac
  entry+="$line"$'\n'
done < "$ROOT/data/zoq.desktop"
entry="${entry%$'\n'}"

mkdir -p "$APPS" || { echo "setup: cannot create $APPS; zoq:// links stay unregistered" >&2; exit 0; }
if [ ! -f "$TARGET" ] || [ "$(cat "$TARGET")" != "$entry" ]; then
  printf '%s\n' "$entry" > "$TARGET.tmp" && mv -f "$TARGET.tmp" "$TARGET"
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$APPS" >/dev/null 2>&1 || true
  fi
fi

if command -v xdg-mime >/dev/null 2>&1; then
  if [ "$(xdg-mime query default x-scheme-handler/zoq 2>/dev/null)" != "zoq.desktop" ]; then
    xdg-mime default zoq.desktop x-scheme-handler/zoq >/dev/null 2>&1 \
      || echo "setup: xdg-mime could not register zoq:// links (no desktop?)" >&2
  fi
else
  echo "setup: xdg-mime not found; zoq:// links stay unregistered" >&2
fi
exit 0
