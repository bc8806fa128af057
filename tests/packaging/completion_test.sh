#!/usr/bin/env bash
# The bash completion of vexora-cli against the real program and an emulated board.
# Usage: completion_test.sh COMPLETION_FILE BIN_DIR
set -uo pipefail
completion="$1"
export PATH="$2:$PATH"

# A runtime folder of our own, so the board list holds our emulator and nothing of the operator's.
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
work="$(mktemp -d)"
emulator=
cleanup() {
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
  rm -rf "$XDG_RUNTIME_DIR" "$work"
}
trap cleanup EXIT

vexora-emulator --headless --serial EMUTAB01 >/dev/null 2>&1 &
emulator=$!
for _ in $(seq 100); do
  vexora-cli list 2>/dev/null | grep -q EMUTAB01 && break
  sleep 0.1
done

cd "$work"
touch ageing.json clip.mp4
source "$completion"

failures=0
# complete LINE WANTED [UNWANTED]: every word of WANTED is offered, none of UNWANTED.
complete_line() {
  COMP_LINE="$1"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
  COMPREPLY=()
  _vexora_cli
  local offered=" ${COMPREPLY[*]} " word
  for word in $2; do
    [[ $offered == *" $word "* ]] || { echo "FAIL [$1]: $word not in [${COMPREPLY[*]}]"; failures=$((failures + 1)); }
  done
  for word in ${3:-}; do
    [[ $offered != *" $word "* ]] || { echo "FAIL [$1]: $word offered in [${COMPREPLY[*]}]"; failures=$((failures + 1)); }
  done
}

complete_line "vexora-cli " "list send show run shell --help --version"
complete_line "vexora-cli sh" "show shell" "send"
complete_line "vexora-cli show --serial " "EMUTAB01"
complete_line "vexora-cli show --serial EMUTAB01 " "white checker pattern picture video"
complete_line "vexora-cli show --serial EMUTAB01 pattern " "white checker gray: ramp: steps: checker: window: circle"
complete_line "vexora-cli show --serial EMUTAB01 pattern ci" "circle circles:" "checker"
# bash puts the reply after the word's last colon.
complete_line "vexora-cli show --serial EMUTAB01 pattern ramp" "ramp:"
complete_line "vexora-cli show --serial EMUTAB01 white --" "--seconds" "--fps --loop"
complete_line "vexora-cli show --serial EMUTAB01 video clip.mp4 --" "--fps --loop --fit --seconds"
complete_line "vexora-cli show --serial EMUTAB01 picture clip.mp4 --fit " "stretch fit fill"
complete_line "vexora-cli show --serial EMUTAB01 picture clip.mp4 --fit 1:" "1"
complete_line "vexora-cli show --serial EMUTAB01 video cl" "clip.mp4"
complete_line "vexora-cli run --serial EMUTAB01 a" "ageing.json"
complete_line "vexora-cli send --v" "--vdd --vss --von --voff --vh --vl" "--fps --serial"
complete_line "vexora-cli list --" "--json" "--serial"

if [ "$failures" -gt 0 ]; then
  echo "$failures completion(s) wrong"
  exit 1
fi
echo "every completion as expected"
