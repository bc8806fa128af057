#!/usr/bin/env python3
"""Bad input against vexora-cli, bounded in time: shell lines, pattern texts, sequence files and
media files, with an emulated board. Prints one JSON line per campaign: inputs, crashes (a signal),
hangs (no end within the time-out), sanitizer reports, false successes (an input built to be wrong
that was answered "ok"), and for the shell lost answers (one answer per command line is due).

    tools/fuzz/fuzz_cli.py --bin build-asan/bin --seconds 60 [shell patterns sequences media memory]

Run it against the sanitizer build to count sanitizer reports. Not part of the test suite."""

import argparse
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SERIAL = "FUZZ1"
LINE_TIMEOUT = 20  # seconds for one shell batch or one run
SANITIZER_MARKS = (b"runtime error:", b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer")
OTHER_DIGITS = "０１２３４５６７８９٠١٢٣٤٥٦٧٨٩०१२३"

VALID_LINES = [
    "status", "show white", "show checker", "show pattern gray:128", "show pattern ramp:h",
    "show pattern steps:16:v:rev", "show pattern window:25:255:0", "show pattern circles:30",
    "show pattern gray:12 --seconds 0.05", "stop", "list", "help",
    "send --vdd 2 --vss -2 --von 12 --voff -12 --vh 5 --vl 0 --fps 60",
]


def bad_lines(rng):
    """Lines that must each be refused, with the reason they are made for."""
    digit = rng.choice(OTHER_DIGITS)
    return [
        "show pattern gray:" + digit * rng.randint(1, 3),
        "show pattern window:" + digit + ":255:0",
        "show pattern circle:" + digit,
        "show pattern gray:%d" % rng.randint(256, 10**6),
        "show pattern gray:-%d" % rng.randint(1, 9),
        "show white --seconds " + digit,
        "show white --seconds 31536001",
        "show white --seconds 0",
        "blink" + "".join(rng.choice("\"\\ x") for _ in range(3)),
        "show \"unclosed",
        "show pattern " + "x" * rng.randint(1, 200),
        "send --vdd 10.5 --vss 0 --von 0 --voff 0 --vh 0 --vl 0 --fps 60",
        "send --vdd 1 --vss 0 --von 0 --voff 0 --vh 0 --vl 0 --fps 0",
        "show video take:%d.mp4 --fps 30" % rng.randint(0, 9),
        "show picture pipe:0",
        "show pattern gray:1" + "0" * (70 * 1024),  # over-long: refused whole
    ]


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(4)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif op == 1:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif op == 2 and data:
            del data[pos:pos + rng.randint(1, 8)]
        else:
            data[pos:pos] = rng.choice([b"\"", b"\\", b"#", b" --", b":", b"\r", b"\x00", "１".encode()])
    return bytes(data)


class Tally:
    def __init__(self, name):
        self.name = name
        self.figures = dict(inputs=0, crashes=0, hangs=0, sanitizer=0, false_successes=0)
        self.examples = []

    def note(self, what, example):
        self.figures[what] += 1
        if len(self.examples) < 5:
            self.examples.append({what: example[:200]})

    def report(self, **extra):
        out = dict(campaign=self.name, **self.figures, **extra)
        if self.examples:
            out["examples"] = self.examples
        print(json.dumps(out, ensure_ascii=False), flush=True)


class Bench:
    """A private runtime folder, a work folder and one emulated board."""

    def __init__(self, bindir):
        self.bindir = bindir
        self.root = tempfile.mkdtemp(prefix="vexora-fuzz-")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="offscreen",
                        XDG_DATA_HOME=os.path.join(self.root, "data"))
        self.emulator = subprocess.Popen(
            [os.path.join(bindir, "vexora-emulator"), "--headless", "--serial", SERIAL],
            env=self.env, cwd=self.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = os.path.join(self.runtime, "vexora", "boards", SERIAL)
        deadline = time.monotonic() + 10
        while not os.path.exists(sock):
            if time.monotonic() > deadline:
                raise SystemExit("the emulator did not come up")
            time.sleep(0.05)

    def cli(self, args, stdin=b"", timeout=LINE_TIMEOUT):
        proc = subprocess.Popen([os.path.join(self.bindir, "vexora-cli")] + args, env=self.env,
                                cwd=self.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(stdin, timeout=timeout)
            return proc.returncode, out, err
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            return None, out, err

    def close(self):
        self.emulator.terminate()
        self.emulator.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def commands_in(data):
    """How many answers a shell owes for this input: whole lines that are not blank or comments."""
    lines = data.split(b"\n")
    whole, last = lines[:-1], lines[-1]
    due = sum(1 for l in whole if l.strip() and not l.strip().startswith(b"#"))
    if last.strip() and not last.strip().startswith(b"#"):
        due += 1  # a last line without its line end is refused, with an answer
    return due


def shell_batch(bench, tally, lines, bad, timeout=LINE_TIMEOUT):
    data = b"".join(l + b"\n" for l in lines)
    code, out, err = bench.cli(["shell", "--serial", SERIAL], data, timeout=timeout)
    tally.figures["inputs"] += len(lines)
    if code is None:
        tally.note("hangs", data.decode("utf-8", "replace"))
        return
    if code < 0:
        tally.note("crashes", data.decode("utf-8", "replace"))
    if any(m in err for m in SANITIZER_MARKS):
        tally.note("sanitizer", err.decode("utf-8", "replace"))
    answers = out.splitlines()
    if len(answers) != commands_in(data):
        tally.figures["lost_answers"] = tally.figures.get("lost_answers", 0) + 1
    for line, answer in zip([l for l in lines if l.strip() and not l.strip().startswith(b"#")], answers):
        if line in bad and answer.startswith(b'{"ok":true'):
            tally.note("false_successes", line.decode("utf-8", "replace"))


def campaign_shell(bench, rng, seconds):
    tally = Tally("shell")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        bad = set(l.encode() for l in bad_lines(rng))
        lines = list(bad)
        lines += [mutate(rng.choice(VALID_LINES).encode(), rng).replace(b"\n", b" ") for _ in range(40)]
        rng.shuffle(lines)
        shell_batch(bench, tally, lines, bad)
    # Many lines in one write, and a last line cut short.
    many = [b"show pattern gray:%d" % (i % 256) for i in range(10000)]
    # 10,000 frames of 259 kB take their time, the sanitizer build's most of all.
    shell_batch(bench, tally, many, set(), timeout=600)
    code, out, _ = bench.cli(["shell", "--serial", SERIAL], b"show pattern gray:12")
    tally.figures["inputs"] += 1
    if out.startswith(b'{"ok":true'):
        tally.note("false_successes", "a last line without its line end ran")
    tally.report()


def campaign_patterns(bench, rng, seconds):
    tally = Tally("patterns")
    forms = ["gray:G", "ramp:h", "steps:N:v", "checker:S", "lines:h:W", "window:S:A:B", "circles:P",
             "grid:P", "circle:G", "border:round", "crosshair"]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        texts, bad = [], set()
        for _ in range(200):
            text = rng.choice(forms)
            for letter in "GNSWABP":
                text = text.replace(letter, str(rng.randint(0, 400)), 1)
            if rng.random() < 0.3:
                text = "".join(rng.choice(OTHER_DIGITS) if c.isdigit() and rng.random() < 0.5 else c
                               for c in text)
            elif rng.random() < 0.5:
                text = mutate(text.encode(), rng).decode("utf-8", "replace").replace("\n", " ")
            line = ("show pattern " + text.replace("\r", "")).encode()
            texts.append(line)
            if any(c in OTHER_DIGITS for c in text):
                bad.add(line)
        shell_batch(bench, tally, texts, bad)
    tally.report()


def campaign_sequences(bench, rng, seconds):
    tally = Tally("sequences")
    good = {"steps": [{"pattern": "gray:128", "seconds": 0.05}, {"repeat": 2, "steps": [{"wait": 0.01}]},
                      {"stop": True}]}
    known_bad = [
        {"steps": [{"repeat": 2, "steps": [{"repeat": "forever", "steps": [{"wait": 1}]}]}, {"stop": True}]},
        {"steps": [{"pattern": "gray:１２８"}]},
        {"steps": [{"wait": "５"}]},
        {"steps": [{"video": "pipe:0", "fps": 30}]},
    ]
    path = os.path.join(bench.work, "seq.json")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        wrong = rng.random() < 0.2
        data = json.dumps(rng.choice(known_bad) if wrong else good, ensure_ascii=False).encode()
        if not wrong:
            data = mutate(data, rng)
        with open(path, "wb") as f:
            f.write(data)
        code, _, err = bench.cli(["run", "--serial", "NOSUCH", path])  # checked whole, then no board
        tally.figures["inputs"] += 1
        if code is None:
            tally.note("hangs", data.decode("utf-8", "replace"))
        elif code < 0:
            tally.note("crashes", data.decode("utf-8", "replace"))
        elif wrong and code == 3:
            tally.note("false_successes", data.decode("utf-8", "replace"))
        if any(m in err for m in SANITIZER_MARKS):
            tally.note("sanitizer", err.decode("utf-8", "replace"))
    tally.report()


def campaign_media(bench, rng, seconds):
    tally = Tally("media")
    jpeg = os.path.join(bench.work, "seed.jpg")
    mp4 = os.path.join(bench.work, "seed.mp4")
    subprocess.run(["convert", "-size", "640x480", "plasma:", jpeg], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                    "-t", "1", "-pix_fmt", "yuv420p", mp4], check=True)
    seeds = [(open(jpeg, "rb").read(), "picture", "jpg"), (open(mp4, "rb").read(), "video", "mp4")]
    deadline = time.monotonic() + seconds
    n = 0
    while time.monotonic() < deadline:
        lines = []
        for _ in range(10):
            data, kind, ext = rng.choice(seeds)
            bad = mutate(data, rng) if rng.random() < 0.7 else data[: rng.randrange(len(data))]
            name = "m%d.%s" % (n, ext)
            n += 1
            with open(os.path.join(bench.work, name), "wb") as f:
                f.write(bad)
            extra = " --fps 30 --seconds 0.2" if kind == "video" else ""
            lines.append(("show %s %s%s" % (kind, name, extra)).encode())
        shell_batch(bench, tally, lines, set())
        for name in os.listdir(bench.work):
            if name.startswith("m"):
                os.remove(os.path.join(bench.work, name))
    tally.report()


def campaign_memory(bench, rng, seconds):
    """Peak memory of checking 200 steps of a 4000 x 3000 JPEG (the check ends at the missing board)."""
    tally = Tally("memory")
    jpeg = os.path.join(bench.work, "big.jpg")
    subprocess.run(["convert", "-size", "4000x3000", "plasma:", "-quality", "90", jpeg], check=True)
    path = os.path.join(bench.work, "many.json")
    with open(path, "w") as f:
        json.dump({"steps": [{"picture": "big.jpg"} for _ in range(200)]}, f)
    # A fresh interpreter whose only child is vexora-cli reads that child's peak.
    probe = ("import resource, subprocess, sys; c = subprocess.run(sys.argv[1:]).returncode; "
             "print(c, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, os.path.join(bench.bindir, "vexora-cli"), "run",
                          "--serial", "NOSUCH", path], env=bench.env, cwd=bench.work, capture_output=True,
                         timeout=600).stdout.split()
    tally.figures["inputs"] = 200
    tally.report(exit=int(out[0]), peak_rss_mb=round(int(out[1]) / 1024, 1))


CAMPAIGNS = {"shell": campaign_shell, "patterns": campaign_patterns, "sequences": campaign_sequences,
             "media": campaign_media, "memory": campaign_memory}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin", help="folder of vexora-cli and vexora-emulator")
    parser.add_argument("--seconds", type=float, default=30, help="time per campaign")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("campaigns", nargs="*", default=list(CAMPAIGNS))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    order = args.campaigns
    bench = Bench(os.path.abspath(args.bin))
    try:
        for name in order:
            CAMPAIGNS[name](bench, rng, args.seconds)
    finally:
        bench.close()


if __name__ == "__main__":
    sys.exit(main())
