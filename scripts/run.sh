#!/usr/bin/env bash
# Builds Vexora and starts it from the repository root, where it keeps config.ini and Logs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
vexora_install_deps

cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build" --parallel "$(nproc)" --target vexora

cd "$root"
exec "$root/build/bin/vexora"
