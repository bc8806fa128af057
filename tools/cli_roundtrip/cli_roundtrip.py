#!/usr/bin/env python3
"""Round trip of a gray-level change through `vexora-cli shell`: from the command written to the
shell to the frame seen at the board (the headless emulator's line for it) and to the shell's answer.

Usage: cli_roundtrip.py [--bin build/bin] [--changes 200] [--pause-ms 20]
Starts its own emulated board in a private runtime folder; prints one JSON line of milliseconds."""

import argparse
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--changes", type=int, default=200)
    ap.add_argument("--pause-ms", type=float, default=20.0, help="rest between changes")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)

    runtime = tempfile.mkdtemp(prefix="vexora-rt-")
    os.chmod(runtime, 0o700)
    work = tempfile.mkdtemp(prefix="vexora-work-")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    serial = "RTT1"
    emu = subprocess.Popen([os.path.join(args.bin, "vexora-emulator"), "--headless", "--serial", serial],
                           env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    while "listening on" not in emu.stderr.readline():
        if emu.poll() is not None:
            sys.exit("emulator did not start")

    frames = queue.Queue()  # arrival time of each still frame's line at this script

    def watch():
        for line in emu.stdout:
            fields = line.split()
            if len(fields) >= 2 and fields[1] == "04":
                frames.put(time.monotonic())

    threading.Thread(target=watch, daemon=True).start()

    cli = subprocess.Popen([os.path.join(args.bin, "vexora-cli"), "shell", "--serial", serial], env=env,
                           cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    to_board, to_answer = [], []
    for i in range(args.changes + 1):
        t0 = time.monotonic()
        cli.stdin.write(f"show pattern gray:{i % 256}\n")
        cli.stdin.flush()
        reply = json.loads(cli.stdout.readline())
        t_answer = time.monotonic()
        if not reply.get("ok"):
            sys.exit(f"refused: {reply}")
        t_board = frames.get(timeout=5)
        if i > 0:  # the first change also starts the output (and its 100 ms pause)
            to_board.append((t_board - t0) * 1000)
            to_answer.append((t_answer - t0) * 1000)
        time.sleep(args.pause_ms / 1000)
    cli.stdin.write("quit\n")
    cli.stdin.flush()
    cli.wait(timeout=10)
    emu.terminate()
    emu.wait(timeout=10)
    print(json.dumps({
        "changes": len(to_board),
        "to_board_p50_ms": round(statistics.median(to_board), 2),
        "to_board_p99_ms": round(percentile(to_board, 99), 2),
        "to_answer_p50_ms": round(statistics.median(to_answer), 2),
        "to_answer_p99_ms": round(percentile(to_answer, 99), 2),
    }))


if __name__ == "__main__":
    main()
