#!/usr/bin/env bash
# Builds Vexora and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
vexora_install_deps
cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build" --parallel "$(nproc)"
if [ -x "$root/build/bin/vexora" ]; then
  exec "$root/build/bin/vexora"
fi
