#!/usr/bin/env python3
"""Round trip of a gray-level change through `vexora-cli shell` (or `serve` over TCP): from the
command written to the frame seen at the board (the headless emulator's line for it) and to the
answer.

Usage: cli_roundtrip.py [--bin build/bin] [--changes 200] [--pause-ms 20] [--face shell|tcp|both]
Starts its own emulated board in a private runtime folder; prints one JSON line of milliseconds."""

import argparse
import json
import os
import queue
import re
import socket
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
    ap.add_argument("--face", choices=["shell", "tcp", "both"], default="shell")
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

    results = {}
    for face in (["shell", "tcp"] if args.face == "both" else [args.face]):
        results[face] = measure(face, args, env, work, serial, frames)
    emu.terminate()
    emu.wait(timeout=10)
    print(json.dumps(results if len(results) > 1 else next(iter(results.values()))))


def measure(face, args, env, work, serial, frames):
    """The changes through one face; the board's frames arrive on `frames`."""
    if face == "shell":
        cli = subprocess.Popen([os.path.join(args.bin, "vexora-cli"), "shell", "--serial", serial], env=env,
                               cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        writer, reader = cli.stdin, cli.stdout
    else:
        cli = subprocess.Popen([os.path.join(args.bin, "vexora-cli"), "serve", "--serial", serial, "--listen",
                                "127.0.0.1:0"], env=env, cwd=work, stderr=subprocess.PIPE, text=True)
        while True:
            line = cli.stderr.readline()
            found = re.search(r"tcp 127\.0\.0\.1:(\d+)", line)
            if found:
                break
            if not line:
                sys.exit("serve did not start")
        conn = socket.create_connection(("127.0.0.1", int(found.group(1))))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        writer = reader = conn.makefile("rw", buffering=1)
    to_board, to_answer = [], []
    for i in range(args.changes + 1):
        t0 = time.monotonic()
        writer.write(f"show pattern gray:{i % 256}\n")
        writer.flush()
        reply = json.loads(reader.readline())
        t_answer = time.monotonic()
        if not reply.get("ok"):
            sys.exit(f"refused: {reply}")
        t_board = frames.get(timeout=5)
        if i > 0:  # the first change also starts the output (and its 100 ms pause)
            to_board.append((t_board - t0) * 1000)
            to_answer.append((t_answer - t0) * 1000)
        time.sleep(args.pause_ms / 1000)
    if face == "shell":
        writer.write("quit\n")
        writer.flush()
    else:
        cli.terminate()
    cli.wait(timeout=10)
    return {
        "changes": len(to_board),
        "to_board_p50_ms": round(statistics.median(to_board), 2),
        "to_board_p99_ms": round(percentile(to_board, 99), 2),
        "to_answer_p50_ms": round(statistics.median(to_answer), 2),
        "to_answer_p99_ms": round(percentile(to_answer, 99), 2),
    }


if __name__ == "__main__":
    main()
