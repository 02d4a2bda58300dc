#!/usr/bin/env bash
# Registers zoq:// links with the desktop for the current user: a zoq.desktop entry whose Exec is
# this checkout's binary, made the default handler of x-scheme-handler/zoq, and ZOQ's mark in the
# user's icon theme for launchers. Safe to run again; without a desktop (a CI machine) it still
# writes the files and never fails the set-up.
set -uo pipefail
ROOT="${ZOQ_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BIN="${ZOQ_BUILD_DIR:-$ROOT/build}/bin/zoq"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
APPS="$DATA/applications"
TARGET="$APPS/zoq.desktop"
ICON="$DATA/icons/hicolor/scalable/apps/zoq.svg"

# The path as a word of an Exec key. Quoted only where it holds a character the desktop entry
# format reserves: xdg-open in generic mode (no desktop environment) takes a quoted program as
# the literal command, quotes and all, so a plain path must stay plain. A literal % is always
# doubled (field codes). Then the key file's own escapes: backslash, newline, tab, return.
exec_word() {
  local word="${1//%/%%}"
  case "$word" in
    *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*)
      word=$(printf '%s' "$word" | sed -e 's/[\\"`$]/\\&/g')
      word="\"$word\"" ;;
  esac
  word="${word//\\/\\\\}"
  word="${word//$'\n'/\\n}"
  word="${word//$'\t'/\\t}"
  word="${word//$'\r'/\\r}"
  printf '%s' "$word"
}

word=$(exec_word "$BIN")
if [ "$word" != "$BIN" ]; then
  echo "setup: the path $BIN holds characters a desktop entry must quote or escape; some link openers" \
    "(xdg-open without a desktop environment) will not start ZOQ from zoq:// links; a checkout path" \
    "without spaces, % or shell characters avoids it" >&2
fi
entry=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) line="Exec=$word %u" ;;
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

if ! cmp -s "$ROOT/data/icons/zoq.svg" "$ICON"; then
  if mkdir -p "$(dirname "$ICON")" && cp "$ROOT/data/icons/zoq.svg" "$ICON.tmp" && mv -f "$ICON.tmp" "$ICON"; then
    # A theme cache the user already has would hide the new icon until rebuilt.
    if [ -f "$DATA/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
      gtk-update-icon-cache -q -t -f "$DATA/icons/hicolor" >/dev/null 2>&1 || true
    fi
  else
    echo "setup: cannot install the icon into $DATA/icons; launchers show a generic one" >&2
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
