#!/usr/bin/env bash
# Builds Vexora and starts it from the repository root, where it keeps config.ini and Logs/, with an
# emulated board beside it unless real boards are asked for. The emulator stops when the tool exits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXORA_BUILD_DIR:-$root/build}"

default_serial="EMU00001"
emulator_ready_seconds=10

usage() {
  cat <<EOF
Usage: scripts/run.sh [--no-emulator] [--serial SN] [--fault SPEC] [-h|--help]

Installs what is missing (Debian packages), builds into build/ and starts Vexora from the
repository root (config.ini and Logs/ are kept there).

By default an emulated board (build/bin/vexora-emulator) with serial $default_serial starts beside
it, in a window of its own: pick "$default_serial" in the device list, press "OPEN", and everything
the tool sends shows on the emulated panel. The emulator stops when the tool exits.

  --no-emulator   no emulated board: use the real boards on USB (FT232H, FT2232H channel A)
  --serial SN     serial number of the emulated board (default $default_serial)
  --fault SPEC    start the emulated board with a link fault: stall, slow:BYTES_PER_SECOND or
                  disconnect-after:N
  -h, --help      this text

Real boards:
  - A normal user needs the udev rule, once (then unplug and replug the board):
      sudo install -m 0644 packaging/70-vexora-ftdi.rules /etc/udev/rules.d/
      sudo udevadm control --reload-rules
    Without it the board is listed as "no access BUS-ADDRESS" and "OPEN" says that the udev
    rule is missing. Logins without a seat (ssh) also need: sudo usermod -aG plugdev \$USER
  - The board's EEPROM must set channel A to 245 FIFO mode, or "OPEN" refuses the board.
  - "OPEN" detaches the kernel's serial driver (ftdi_sio) from the board, so its /dev/ttyUSB*
    goes away while the tool holds it; "CLOSE" gives it back.
  See README.md, "Real boards".

Needs a display (DISPLAY or WAYLAND_DISPLAY). For the headless tests: scripts/test.sh.
Environment: VEXORA_BUILD_DIR, the build folder (default: build/ in the repository).
EOF
}

use_emulator=1
serial="$default_serial"
fault=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --no-emulator) use_emulator=0 ;;
    --serial | --fault)
      if [ $# -lt 2 ]; then
        echo "run.sh: $1 needs a value (see scripts/run.sh --help)" >&2
        exit 2
      fi
      if [ "$1" = "--serial" ]; then serial="$2"; else fault="$2"; fi
      shift ;;
    *)
      echo "run.sh: unknown option '$1' (see scripts/run.sh --help)" >&2
      exit 2 ;;
  esac
  shift
done

# Both programs are windows; without a display Qt would only abort after the whole build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<EOF
run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and Vexora and the emulated
board are windows. Run it from a desktop session, over 'ssh -X', or on a virtual display:
    Xvfb :99 & DISPLAY=:99 scripts/run.sh
To build and run every test without a display: scripts/test.sh
EOF
  exit 1
fi

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
extra_packages=()
# Qt finds no Wayland platform plugin without it; X11 comes with Qt's own packages.
[ -n "${WAYLAND_DISPLAY:-}" ] && extra_packages+=(qt6-wayland)
# xdpyinfo: the screen's size, to open the tool and the emulator side by side.
[ -n "${DISPLAY:-}" ] && extra_packages+=(x11-utils)
vexora_install_deps "${extra_packages[@]}"

targets=(vexora)
[ "$use_emulator" -eq 1 ] && targets+=(vexora-emulator)
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

# Where the two windows open on an X11 screen, so that the emulated panel is never hidden under the
# tool: beside it when the screen is wide enough (1920 x 1080), below it when it is tall enough; on a
# small screen (1280 x 720) beside it all the same, in the emulator's narrow form (the panel at a
# reduced size over its figures, while the tool's own preview shows the frame 1:1). Only a screen
# too small even for that gets the tool at the right and the emulator over the tool's preview,
# leaving every control in sight. Wayland compositors place windows themselves. The sizes are the
# tool's window with its frame and the emulator's smallest useful ones.
tool_width=1010
tool_height=600
tool_preview_width=490
# Where the tool's status line begins, which stays in sight; and the window manager's title bar.
tool_status_top=540
title_bar=30
emulator_min_width=700
emulator_min_height=420
# The narrow form: the panel at half its size or more, the figures under it.
emulator_narrow_width=200
emulator_narrow_height=480
window_gap=8
tool_args=()
emulator_on_top=0
place_windows() {
  [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] || return 0
  command -v xdpyinfo >/dev/null || return 0
  local dims width height
  # awk reads to the end: an early exit would end xdpyinfo with SIGPIPE, which pipefail reports.
  dims="$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { d = $2 } END { print d }')" || return 0
  width="${dims%x*}"
  height="${dims#*x}"
  case "$width$height" in '' | *[!0-9]*) return 0 ;; esac
  local room_right=$((width - tool_width - window_gap))
  local room_below=$((height - tool_height - window_gap))
  tool_args=(-qwindowgeometry +0+0)
  if [ "$room_right" -ge "$emulator_min_width" ]; then
    emulator_args+=(--geometry "${room_right}x$((height - 40))+$((tool_width + window_gap))+0")
  elif [ "$room_below" -ge "$emulator_min_height" ]; then
    emulator_args+=(--geometry "${width}x${room_below}+0+$((tool_height + window_gap))")
  elif [ "$room_right" -ge "$emulator_narrow_width" ] && [ "$height" -ge $((emulator_narrow_height + title_bar)) ]; then
    emulator_args+=(--geometry "${room_right}x$((height - 40 - title_bar))+$((tool_width + window_gap))+0")
  else
    local tool_x=$((width - tool_width))
    [ "$tool_x" -lt 0 ] && tool_x=0
    tool_args=(-qwindowgeometry "+${tool_x}+0")
    local emulator_width=$((tool_x + tool_preview_width))
    [ "$emulator_width" -lt "$emulator_min_width" ] && emulator_width=$emulator_min_width
    emulator_args+=(--geometry "${emulator_width}x$((tool_status_top - title_bar))+0+0")
    emulator_on_top=1
  fi
}

emulator_pid=""
# shellcheck disable=SC2317 # run by the trap
stop_emulator() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    # SIGTERM: the emulator removes its socket, so the board is gone from every list.
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  [ -n "${emulator_notes:-}" ] && rm -f "$emulator_notes"
  return 0
}
trap stop_emulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the emulated board and returns once it listens (or is found running already).
start_emulator() {
  emulator_notes="$(mktemp)"
  # Its notices go to the terminal and to a file, to see when it listens.
  "$build/bin/vexora-emulator" "${emulator_args[@]}" 2> >(tee "$emulator_notes" >&2) &
  emulator_pid=$!
  # The tool starts only once the board listens, so its first device-list refresh shows it.
  for _ in $(seq $((emulator_ready_seconds * 10))); do
    grep -q "listening on" "$emulator_notes" 2>/dev/null && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "listening on" "$emulator_notes" 2>/dev/null; then
    status=0
    if kill -0 "$emulator_pid" 2>/dev/null; then
      echo "run.sh: the emulated board did not start listening within ${emulator_ready_seconds}s" >&2
      exit 1
    fi
    wait "$emulator_pid" || status=$?
    emulator_pid=""
    if grep -q "already running" "$emulator_notes"; then
      echo "run.sh: an emulated board $serial is already running; using that one" >&2
    else
      echo "run.sh: the emulated board could not start (exit code $status); see above" >&2
      exit 1
    fi
  fi
  echo "run.sh: emulated board $serial is ready: pick \"$serial\" in Vexora and press \"OPEN\"" >&2
}

emulator_args=(--serial "$serial")
[ -n "$fault" ] && emulator_args+=(--fault "$fault")
[ "$use_emulator" -eq 1 ] && place_windows

cd "$root"
status=0
if [ "$use_emulator" -eq 1 ] && [ "$emulator_on_top" -eq 1 ]; then
  # The window shown last comes on top: the emulator's, over the tool's preview. The tool sees
  # the board arrive as it would see a board plugged in.
  "$build/bin/vexora" "${tool_args[@]}" &
  tool_pid=$!
  sleep 1
  start_emulator
  wait "$tool_pid" || status=$?
else
  [ "$use_emulator" -eq 1 ] && start_emulator
  "$build/bin/vexora" "${tool_args[@]}" || status=$?
fi
exit "$status"
