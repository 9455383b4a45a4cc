#!/usr/bin/env python3
"""stream-probe decode checked from outside.

  decode_check.py STREAM_PROBE TSGEN

Under xvfb-run, `stream-probe decode` of BS 101 from tsgen's broadcast with full-HD rendering
and the wav sink: most pictures are presented; every presented picture's time is one of
ffprobe's frame times of the service's video, in order; its offscreen readback is FFmpeg's
frame at that time converted by the renderer's full-range formula within 35 dB PSNR (sampled
on every second row and column of ten pictures); timing.jsonl holds one line per presented
picture with the monotonic clock advancing.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def ffprobe_times(ts, pid):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "i:%d" % pid, "-show_entries", "frame=pts",
                          "-of", "csv=p=0", ts], check=True, capture_output=True, text=True).stdout
    return [int(line.strip(",")) * 300 for line in out.split() if line.strip(",")]


def rgb_of(y, u, v):
    # Full range: Y as it is, Cb and Cr about 128.
    u -= 128
    v -= 128
    c = (y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u)
    return [min(255, max(0, int(round(x)))) for x in c]


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="decode-check-")
    try:
        subprocess.run([tsgen, "--preset", "default", "--seconds", "3", "--out", work, "--cache",
                        os.path.join(os.path.dirname(tsgen), "tsgen-cache")], check=True, stdout=subprocess.DEVNULL)
        ts = os.path.join(work, "bs-01.ts")
        out = os.path.join(work, "out")
        os.mkdir(out)
        run = subprocess.run(["xvfb-run", "-a", probe, "decode", ts, "--service", "101", "--full-hd", "--out", out,
                              "--wav", os.path.join(work, "out.wav")], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            fail("stream-probe decode answered %d: %s" % (run.returncode, run.stderr))
        lines = [json.loads(l) for l in run.stdout.split("\n") if l.strip()]
        video_pid = lines[0]["video_pid"]
        times = ffprobe_times(ts, video_pid)
        frames = [json.loads(l) for l in open(os.path.join(out, "frames.jsonl")) if l.strip()]
        if len(frames) < len(times) // 2:
            fail("%d of %d pictures presented" % (len(frames), len(times)))
        index = []
        for f in frames:
            if f["time"] not in times:
                fail("picture time %d is no frame time of ffprobe" % f["time"])
            index.append(times.index(f["time"]))
            if (f["width"], f["height"]) != (720, 480):
                fail("readback of %dx%d" % (f["width"], f["height"]))
        if index != sorted(index):
            fail("pictures out of order")
        timing = [json.loads(l) for l in open(os.path.join(out, "timing.jsonl")) if l.strip()]
        video = [t for t in timing if t["kind"] == "video"]
        if len(video) != len(frames) or any(b["monotonic_us"] < a["monotonic_us"] for a, b in zip(video, video[1:])):
            fail("timing.jsonl does not follow the presented pictures")

        yuv = os.path.join(work, "ref.yuv")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-idct", "xvid", "-i", ts, "-map",
                        "0:i:%d" % video_pid, "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv], check=True)
        ref = open(yuv, "rb").read()
        w, h = 720, 480
        size = w * h * 3 // 2
        step = max(1, len(frames) // 10)
        for k in range(0, len(frames), step):
            f = frames[k]
            base = index[k] * size
            frame = ref[base:base + size]
            rgba = open(os.path.join(out, f["file"]), "rb").read()
            if len(rgba) != w * h * 4:
                fail("%s has %d bytes" % (f["file"], len(rgba)))
            se = 0
            n = 0
            for y in range(0, h, 2):
                for x in range(0, w, 2):
                    yy = frame[y * w + x]
                    u = frame[w * h + (y // 2) * (w // 2) + x // 2]
                    v = frame[w * h + (w // 2) * (h // 2) + (y // 2) * (w // 2) + x // 2]
                    want = rgb_of(yy, u, v)
                    got = rgba[(y * w + x) * 4:(y * w + x) * 4 + 3]
                    for c in range(3):
                        se += (want[c] - got[c]) ** 2
                    n += 3
            psnr = 99.0 if se == 0 else 10 * math.log10(255.0 * 255.0 * n / se)
            if psnr < 35:
                fail("%s against FFmpeg's frame %d: %.1f dB" % (f["file"], index[k], psnr))
        print("ok: %d of %d pictures presented" % (len(frames), len(times)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
