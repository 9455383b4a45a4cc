#!/usr/bin/env python3
"""From outside: `receiver-probe download --type 0` on the default broadcast's first terrestrial
file reports one module (42) per logo and logo type of its CDTs and writes each as
logo-<id>-<type>.png, a PNG that pngcheck accepts, for exactly the logos that channels.json
gives its services. With --collect on the first BS file of a broadcast with downloads, the
downloader tunes the carousel's service through the platform tuner and reports each logo
module of the BS and CS logo carousels once (42 with kinds 11, 13, 16, 19, 21, 24), after both
triggers (41), and writes every BS and CS service's logo in types 0, 2 and 5 besides the CDT
logos of the stream's own services, each a PNG that pngcheck accepts."""
import json
import os
import subprocess
import sys
import tempfile


def check_collect(probe, tsgen, root):
    failures = []
    out = os.path.join(root, "downloads")
    subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "10", "--no-media", "--downloads"],
                   check=True, stdout=subprocess.DEVNULL)
    streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
    bs = next(t for t in streams if t["wave"] == "bs")
    target = os.path.join(out, "modules")
    os.mkdir(target)
    got = subprocess.run([probe, "download", "--file", os.path.join(out, bs["file"]), "--type", "2", "--collect",
                          "--out", target], check=True, capture_output=True, text=True, timeout=90).stdout
    notes = [json.loads(l) for l in got.splitlines() if l.strip()]
    triggers = [n["value"] for n in notes if n.get("notification") == 41]
    if triggers != [256, 256]:
        failures.append(f"collect: triggers {triggers}, wanted both logo triggers at level 1")
    kinds = sorted(n["value"] & 0xFF for n in notes if n.get("notification") == 42 and n["value"] & 0xFF >= 8)
    if kinds != [11, 13, 16, 19, 21, 24]:
        failures.append(f"collect: carousel modules {kinds}, wanted each BS and CS logo module once")
    carousel = {f"logo-{s.get('logo_id', 0)}-{t}.png" for ts in streams if ts["wave"] in ("bs", "cs")
                for s in ts["services"] for t in (0, 2, 5)}
    cdt = {f"logo-{s['logo_id']}-{t}.png" for s in bs["services"] if s.get("logo_id") for t in range(6)}
    files = sorted(os.listdir(target))
    if files != sorted(carousel | cdt):
        failures.append(f"collect: files {files}, wanted {sorted(carousel | cdt)}")
    for name in files:
        check = subprocess.run(["pngcheck", "-q", os.path.join(target, name)], capture_output=True, text=True)
        if check.returncode != 0:
            failures.append(f"collect: pngcheck refuses {name}: {check.stdout}{check.stderr}")
    return failures


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
        ts = next(t for t in streams if t["wave"] == "terrestrial")
        logos = sorted({s["logo_id"] for s in ts["services"] if s.get("logo_id")})
        if not logos:
            failures.append("the stream has no logos")
        target = os.path.join(out, "modules")
        os.mkdir(target)
        got = subprocess.run([probe, "download", "--file", os.path.join(out, ts["file"]), "--type", "0", "--out", target],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        notes = [json.loads(l) for l in got.splitlines() if l.strip()]
        modules = [n["value"] for n in notes if n.get("notification") == 42]
        want = sorted(f"logo-{i}-{t}.png" for i in logos for t in range(6))
        if sorted({f"logo-{(v >> 22) & 0x1FF}-{v & 0xFF}.png" for v in modules}) != want:
            failures.append(f"reported modules {modules}, wanted the files {want}")
        files = sorted(os.listdir(target))
        if files != want:
            failures.append(f"files {files}, wanted {want}")
        for name in files:
            check = subprocess.run(["pngcheck", "-q", os.path.join(target, name)], capture_output=True, text=True)
            if check.returncode != 0:
                failures.append(f"pngcheck refuses {name}: {check.stdout}{check.stderr}")
        failures += check_collect(probe, tsgen, out)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
