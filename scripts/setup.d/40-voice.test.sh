#!/usr/bin/env bash
# The voice tests let a private PulseAudio server stand in for the microphone. PulseAudio is
# installed only where no PipeWire sound server is: next to one it would compete for the user's
# session, and the one test that needs it skips instead.
set -euo pipefail
command -v pulseaudio >/dev/null 2>&1 && exit 0
if dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null | grep -q "install ok installed"; then
  echo "setup: PipeWire present, PulseAudio not installed; the microphone test through a private sound server will skip"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
install() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=600 -y -q \
    --no-install-recommends pulseaudio
}
echo "setup: installing pulseaudio"
install || { $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q && install; }
