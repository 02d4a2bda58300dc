#!/usr/bin/env bash
# Installs the math page's scripts (KaTeX, marked, DOMPurify) into the build tree from the pinned
# package.json and package-lock.json in scripts/web/. The app loads them from these local files.
# Quick when already in place.
#
# Layout (searched upward from build/bin/zoq): $ZOQ_BUILD_DIR/web/node_modules/...
set -euo pipefail
ROOT="${ZOQ_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BUILD="${ZOQ_BUILD_DIR:-$ROOT/build}"
SRC="$ROOT/scripts/web"
DEST="$BUILD/web"
# shellcheck source=../lib/npm-pinned.sh
. "$ROOT/scripts/lib/npm-pinned.sh"

if npm_pinned_current "$SRC" "$DEST" && [ -f "$DEST/node_modules/katex/dist/katex.min.js" ]; then
  exit 0
fi

echo "setup: installing the math page's scripts into $DEST"
npm_pinned_install "$SRC" "$DEST"
for f in katex/dist/katex.min.css katex/dist/katex.min.js katex/dist/contrib/auto-render.min.js \
  marked/marked.min.js dompurify/dist/purify.min.js; do
  [ -f "$DEST/node_modules/$f" ]
done
npm_pinned_stamp "$SRC" "$DEST"
