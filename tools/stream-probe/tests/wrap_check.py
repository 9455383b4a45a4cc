#!/usr/bin/env python3
"""Where the simulated tuner plays its file again from its start, the picture flows on:
`stream-probe play FILE --loop` (the file played as the simulated tuner plays it, in real time
and again at its end) of a 3-second broadcast for 8 seconds, under xvfb-run; at each wrap (a
presented picture whose time stamp goes back) the new pass's pictures are compared, by time
stamp, with FFmpeg's decode of the file: within the file's first GOP (15 pictures) one reaches
a luma PSNR of 30 dB, every later one of the pass does too, and each pass between the first
and the last presents every picture of the file (none is lost at either end of the wrap).

  wrap_check.py STREAM_PROBE TSGEN

On an overloaded machine (contention.py), or under a sanitizer (QUARN_PLAY_UNTIMED=1), pictures
may come late and be dropped: the GOP bound and the whole passes are then only reported. Exit status 0 when every check holds; else 1 with the reasons."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from contention import run_watched  # noqa: E402
from decode_check import ffprobe_times  # noqa: E402

W, H = 720, 480
GOP = 15
DB = 30.0


def luma_psnr(frame, rgba):
    """Luma PSNR of our RGBA readback (luma taken back from the renderer's full-range RGB)
    against FFmpeg's yuv420p frame, on every fourth pixel of every fourth row."""
    se = n = 0
    for y in range(0, H, 4):
        for x in range(0, W, 4):
            at = (y * W + x) * 4
            ours = 0.299 * rgba[at] + 0.587 * rgba[at + 1] + 0.114 * rgba[at + 2]
            se += (frame[y * W + x] - ours) ** 2
            n += 1
    return 99.0 if se == 0 else 10 * math.log10(255.0 * 255.0 * n / se)


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="wrap-check-")
    try:
        subprocess.run([tsgen, "--preset", "default", "--seconds", "3", "--out", work, "--cache",
                        os.path.join(os.path.dirname(tsgen), "tsgen-cache")], check=True, stdout=subprocess.DEVNULL)
        ts = os.path.join(work, "terrestrial-ch27.ts")
        out = os.path.join(work, "out")
        os.makedirs(out)
        run, contention = run_watched(["xvfb-run", "-a", probe, "play", ts, "--loop", "--seconds", "8", "--full-hd",
                                       "--service", "1024", "--out", out], 120)
        if run.returncode != 0:
            print("FAIL: stream-probe play answered %d: %s" % (run.returncode, run.stderr[-2000:]))
            return 1
        busy = contention.held_back() or os.environ.get("QUARN_PLAY_UNTIMED") == "1"
        times = ffprobe_times(ts, 0x101)
        yuv = os.path.join(work, "ref.yuv")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-idct", "xvid", "-copyts", "-i", ts,
                        "-map", "0:i:0x101", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv],
                       check=True)
        with open(yuv, "rb") as f:
            ref = f.read()
        size = W * H * 3 // 2
        with open(os.path.join(out, "frames.jsonl")) as f:
            frames = [json.loads(line) for line in f if line.strip()]

        # The passes, split where the time stamps go back.
        passes, current = [], []
        for fr in frames:
            if current and fr["time"] < current[-1]["time"]:
                passes.append(current)
                current = []
            current.append(fr)
        if current:
            passes.append(current)
        failures = []
        if len(passes) < 2:
            failures.append("no wrap in %d pictures (%d passes)" % (len(frames), len(passes)))
        for n, p in enumerate(passes):
            indexes = [times.index(fr["time"]) if fr["time"] in times else -1 for fr in p]
            if -1 in indexes:
                failures.append("pass %d: a picture time that is no frame time of the file" % n)
                continue
            psnrs = []
            for fr, i in zip(p, indexes):
                with open(os.path.join(out, fr["file"]), "rb") as g:
                    psnrs.append(luma_psnr(ref[i * size:(i + 1) * size], g.read()))
            good = [k for k, v in enumerate(psnrs) if v >= DB]
            first_good = indexes[good[0]] if good else None
            print("pass %d: %d pictures, file pictures %d to %d, the first at %.1f dB from picture %s, lowest after it "
                  "%.1f dB" % (n, len(p), indexes[0], indexes[-1], DB, first_good,
                               min(psnrs[good[0]:]) if good else 0))
            if n == 0:
                continue
            if first_good is None or first_good >= GOP:
                message = "pass %d: no picture of %.0f dB within the file's first GOP (first at picture %s)" % (
                    n, DB, first_good)
                if busy:
                    print("note: " + message + " on a held-back machine")
                else:
                    failures.append(message)
            if good and min(psnrs[good[0]:]) < DB:
                failures.append("pass %d: a picture below %.0f dB after the first good one (%.1f dB)" %
                                (n, DB, min(psnrs[good[0]:])))
            if n < len(passes) - 1 and len(set(indexes)) < len(times) and not busy:
                failures.append("pass %d presented %d of the file's %d pictures (the missing: %s)" %
                                (n, len(set(indexes)), len(times), sorted(set(range(len(times))) - set(indexes))))
        if busy:
            print("note: the player was held back or slowed (%s): its timing bounds were only reported" %
                  contention.describe())
        for f in failures:
            print("FAIL: " + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
