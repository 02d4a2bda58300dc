# Sourced by the set-up steps that install pinned npm packages (a committed package.json and
# package-lock.json) into a folder of the build tree.

# The fingerprint of a pinned package set: its two files.
npm_pinned_fingerprint() {
  cat "$1/package.json" "$1/package-lock.json" | sha256sum | cut -d' ' -f1
}

# True when DEST holds the install of SRC's lock file.
npm_pinned_current() {
  [ -f "$2/.installed" ] && [ "$(cat "$2/.installed")" = "$(npm_pinned_fingerprint "$1")" ]
}

# Installs SRC's packages into DEST (npm ci checks each against the lock file's digest). The
# packages' own install scripts are not run. Call npm_pinned_stamp once the result is checked.
npm_pinned_install() {
  if ! command -v npm >/dev/null 2>&1; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "setup: installing npm"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends npm
  fi
  mkdir -p "$2"
  rm -f "$2/.installed"
  cp "$1/package.json" "$1/package-lock.json" "$2/"
  (cd "$2" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
}

npm_pinned_stamp() {
  npm_pinned_fingerprint "$1" >"$2/.installed"
}
