#!/usr/bin/env python3
"""Feeds an emulated board with video frames at a fixed rate and samples the emulator's memory.

By hand, not a test:  feed_frames.py SERIAL PID [--fps 60] [--seconds 60]
Prints one JSON line: frames sent, late frames, RSS at start/peak/end in MB.
"""
import argparse, json, os, socket, time

p = argparse.ArgumentParser()
p.add_argument("serial"); p.add_argument("pid", type=int)
p.add_argument("--fps", type=float, default=60); p.add_argument("--seconds", type=float, default=60)
a = p.parse_args()

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0

runtime = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(f"{runtime}/vexora/boards/{a.serial}")
assert s.recv(1) == b"R"
# 0xFF 0x00, 360 x 360 pixels of 00 gray, CR LF; the gray level moves so every frame differs.
frames = [b"\xff\x00" + bytes([0, g]) * (360 * 360) + b"\r\n" for g in range(0, 256, 16)]
period = 1.0 / a.fps
start = time.monotonic()
n = late = 0
rss0 = rss_mb(a.pid); peak = rss0; next_sample = start + 1
while time.monotonic() - start < a.seconds:
    due = start + n * period
    now = time.monotonic()
    if now < due:
        time.sleep(due - now)
    elif now - due > period:
        late += 1
    s.sendall(frames[n % len(frames)])
    n += 1
    if time.monotonic() >= next_sample:
        peak = max(peak, rss_mb(a.pid)); next_sample += 1
s.close()
time.sleep(0.5)
print(json.dumps({"frames": n, "late": late, "seconds": round(time.monotonic() - start, 2),
                  "rss_start_mb": round(rss0, 1), "rss_peak_mb": round(peak, 1),
                  "rss_end_mb": round(rss_mb(a.pid), 1)}))
