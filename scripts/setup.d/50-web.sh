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
STAMP="$DEST/.installed"

want="$(cat "$SRC/package.json" "$SRC/package-lock.json" | sha256sum | cut -d' ' -f1)"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ] \
  && [ -f "$DEST/node_modules/katex/dist/katex.min.js" ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing npm"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends npm
fi

echo "setup: installing the math page's scripts into $DEST"
mkdir -p "$DEST"
rm -f "$STAMP"
cp "$SRC/package.json" "$SRC/package-lock.json" "$DEST/"
# npm ci checks every package against the lock file's integrity digest.
(cd "$DEST" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
for f in katex/dist/katex.min.css katex/dist/katex.min.js katex/dist/contrib/auto-render.min.js \
  marked/marked.min.js dompurify/dist/purify.min.js; do
  [ -f "$DEST/node_modules/$f" ]
done
echo "$want" >"$STAMP"
