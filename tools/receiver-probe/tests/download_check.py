#!/usr/bin/env python3
"""From outside: `receiver-probe download --type 0` on the default broadcast's first terrestrial
file reports one module (42) per logo and logo type of its CDTs and writes each as
logo-<id>-<type>.png, a PNG that pngcheck accepts, for exactly the logos that channels.json
gives its services."""
import json
import os
import subprocess
import sys
import tempfile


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
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
