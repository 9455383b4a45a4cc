#!/usr/bin/env python3
"""What `stream-probe play` wrote, checked against FFmpeg's decode of the broadcast file it
played (the live stream's source, which the simulated tuner plays again from its start).

  play_check.py STREAM_PROBE TSGEN
      plays BS 101 of tsgen's default broadcast from the file (under xvfb-run) and checks it.
  As a module: check(summary, out_dir, wav, ts, service) answers the list of failures and
  prints the measures; play_and_check runs a play and checks it.

The checks: events 0 and 12 once each; each presented picture, matched by its time stamp,
against FFmpeg's frame (-idct xvid -copyts, converted by the renderer's full-range formula):
mean PSNR >= 35 dB and none below 30 dB; the PCM given to the renderer against FFmpeg's audio of
the same times >= 60 dB SNR, and the WAV's non-silent buffers are that PCM bit for bit; the
median |A/V offset| <= 100 ms; at most 5 % of the pictures of the played span missing; stop and
release within 2 s with no player thread left. A play that misses only the real-time bounds is
played once more, and the second play's result stands. The bounds hold whatever the machine's
load: the timed checks run with the machine to themselves (the machine-alone tests); what the
machine held the player back by (contention.py) is only reported. Under a sanitizer
(QUARN_PLAY_UNTIMED=1) instrumented drawing is slower than the pictures come, so the share of
pictures presented says nothing of the player: the A/V offset, measured on the stream's clock at
the moments the pictures were shown, keeps its bound, and at least 3 pictures must be shown (a
sanitizer run beside other suites on a small machine presented 8 of 180 in 6 s).
"""
import bisect
import json
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from contention import run_watched  # noqa: E402
from decode_check import ffprobe_times, picture_psnr  # noqa: E402

W, H = 720, 480


def jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def programme(ts, service):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json", ts], check=True,
                         capture_output=True, text=True).stdout
    for p in json.loads(out).get("programs", []):
        if p["program_id"] == service:
            pids = {}
            for s in p["streams"]:
                pids.setdefault(s.get("codec_type"), int(s["id"], 16))
            return pids
    return {}


def frame_psnr(ref, index, rgba):
    """PSNR of our RGBA readback against FFmpeg's yuv420p frame `index`, on every fourth pixel
    of every fourth row."""
    size = W * H * 3 // 2
    return picture_psnr(ref[index * size:(index + 1) * size], rgba, W, H, 4)


def played_buffers(wav):
    """The WAV's non-silent buffers from its side file: (wav offset, bytes, start us). The
    output plays 4-byte and 8,192-byte silent buffers of its own at a start and an underrun."""
    with open(wav, "rb") as f:
        data = f.read()[44:]
    out = []
    with open(wav + ".times") as f:
        for line in f:
            if not line.strip():
                continue
            offset, n, start = (int(v) for v in line.split()[:3])
            chunk = data[offset:offset + n]
            if n in (4, 8192) and chunk.count(0) == n:
                continue
            out.append((offset, n, start, chunk))
    return out


class TimingFailure(str):
    """A missed real-time bound (pictures presented late or not at all, the A/V offset), as
    against a wrong picture, sound or stop."""


def timing_only(failures):
    """True when every failure is a missed real-time bound: a moment's stall of the machine
    (another guest on its host, say) can cause those, so the play is worth one more try; a
    fault of the player's timing misses them again."""
    return bool(failures) and all(isinstance(f, TimingFailure) for f in failures)


def play_and_check(cmd, prefix, ts, service, label=""):
    """Runs `stream-probe play` (cmd without --out and --wav: each attempt writes the folder
    prefix<N> and the WAV prefix<N>.wav) and checks it; a play that misses only the real-time
    bounds is played once more. Prints every failure; answers the exit status (0 when every
    check held)."""
    for attempt in (1, 2):
        out_n, wav_n = "%s%d" % (prefix, attempt), "%s%d.wav" % (prefix, attempt)
        os.makedirs(out_n, exist_ok=True)
        run, contention = run_watched(cmd + ["--out", out_n, "--wav", wav_n], 120)
        if label:
            print("%s: %s" % (label, run.stdout.strip()))
        if run.returncode != 0:
            print("FAIL: stream-probe play answered %d: %s" % (run.returncode, run.stderr[-2000:]))
            return 1
        failures = check(summary_of(run.stdout), out_n, wav_n, ts, service, contention)
        if attempt == 1 and timing_only(failures):
            print("note: the first play missed its real-time bounds (%s); playing again" % "; ".join(failures))
            continue
        break
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def check(summary, out_dir, wav, ts, service, contention=None):
    failures = []
    # Under a sanitizer (QUARN_PLAY_UNTIMED=1) drawing is many times slower than real time: the
    # share of pictures presented is not bounded there; everything else is.
    untimed = os.environ.get("QUARN_PLAY_UNTIMED") == "1"
    events = [e["code"] for e in jsonl(os.path.join(out_dir, "events.jsonl"))]
    for code in (0, 12):
        if events.count(code) != 1:
            failures.append("event %d seen %d times (events %s)" % (code, events.count(code), events))
    if summary.get("threads_left", 1) != 0:
        failures.append("%s player threads left" % summary.get("threads_left"))
    if summary.get("stop_ms", 99999) > 2000:
        failures.append("stop and release took %s ms" % summary.get("stop_ms"))

    pids = programme(ts, service)
    times = ffprobe_times(ts, pids["video"])
    frames = jsonl(os.path.join(out_dir, "frames.jsonl"))
    if len(frames) < (3 if untimed else 30):
        failures.append("only %d pictures presented" % len(frames))
        return failures
    work = tempfile.mkdtemp(prefix="play-check-")
    try:
        yuv = os.path.join(work, "ref.yuv")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-idct", "xvid", "-copyts", "-i", ts,
                        "-map", "0:i:%d" % pids["video"], "-fps_mode", "passthrough", "-f", "rawvideo",
                        "-pix_fmt", "yuv420p", yuv], check=True)
        with open(yuv, "rb") as f:
            ref = f.read()
        pcm = os.path.join(work, "ref.s16")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-map", "0:i:%d" % pids["audio"], "-f",
                        "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-ar", "48000", pcm], check=True)
        with open(pcm, "rb") as f:
            ref_pcm = f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # Pictures, by time stamp.
    psnrs = []
    for f in frames:
        if f["time"] not in times:
            failures.append("picture time %d is no frame time of the file" % f["time"])
            return failures
        if (f["width"], f["height"]) != (W, H):
            failures.append("readback of %dx%d" % (f["width"], f["height"]))
            return failures
        with open(os.path.join(out_dir, f["file"]), "rb") as g:
            psnrs.append(frame_psnr(ref, times.index(f["time"]), g.read()))
    mean = statistics.mean(psnrs)
    if mean < 35 or min(psnrs) < 30:
        failures.append("pictures against FFmpeg: mean %.1f dB, lowest %.1f dB" % (mean, min(psnrs)))
    # Pictures missing from the span played: the span runs from the first to the last picture
    # presented, in runs split where the source started its file again.
    expected, run, gaps = 0, [frames[0]["time"]], []
    for f in frames[1:] + [None]:
        if f is None or f["time"] < run[-1]:
            lo, hi = min(run), max(run)
            span = [i for i, t in enumerate(times) if lo <= t <= hi]
            expected += len(span)
            gaps.append([i for i in span if times[i] not in run])
            run = []
        if f is not None:
            run.append(f["time"])
    missing = 1 - len(frames) / float(expected)
    if not untimed and missing > 0.05:
        failures.append(TimingFailure("%.1f %% of the pictures of the span not presented (%d of %d; missing by run: %s)" %
                                      (100 * missing, len(frames), expected, gaps)))

    # Audio given to the renderer against FFmpeg's at the same times.
    first_audio = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "i:%d" % pids["audio"],
                                      "-show_entries", "packet=pts", "-of", "csv=p=0", ts], check=True,
                                     capture_output=True, text=True).stdout.split()[0].strip(",")) * 300
    blocks = jsonl(os.path.join(out_dir, "audio.jsonl"))
    with open(os.path.join(out_dir, "audio.raw"), "rb") as f:
        raw = f.read()
    signal = noise = 0
    for b in blocks:
        at = (b["time"] - first_audio) * 48000 // 27000000 * 4
        ours = raw[b["offset"]:b["offset"] + b["bytes"]]
        theirs = ref_pcm[at:at + b["bytes"]]
        if at < 0 or len(theirs) < len(ours):
            continue
        a = struct.unpack("<%dh" % (len(ours) // 2), ours)
        t = struct.unpack("<%dh" % (len(theirs) // 2), theirs)
        signal += sum(x * x for x in t)
        noise += sum((x - y) ** 2 for x, y in zip(a, t))
    snr = 99.0 if noise == 0 else 10 * math.log10(signal / noise) if signal else 0.0
    if len(blocks) < 50 or snr < 60:
        failures.append("%d audio blocks, %.1f dB SNR against FFmpeg" % (len(blocks), snr))

    # The WAV's non-silent buffers are the PCM given, in order.
    played = played_buffers(wav)
    wav_pcm = b"".join(p[3] for p in played)
    if not wav_pcm or raw[:len(wav_pcm)] != wav_pcm:
        failures.append("the WAV's non-silent buffers (%d bytes) are not the PCM given" % len(wav_pcm))
        return failures

    # A/V offset: each picture's flush against the play time of the sound of its stream time,
    # taken from the nearest audio block played within two seconds of it.
    starts, raw_at = [], 0
    for p in played:
        starts.append((raw_at, p[2]))
        raw_at += p[1]
    raw_offsets = [s[0] for s in starts]

    def play_us(offset):
        i = bisect.bisect_right(raw_offsets, offset) - 1
        if i < 0 or offset >= raw_at:
            return None
        return starts[i][1] + (offset - starts[i][0]) / 4 / 48000 * 1e6

    heard = [(b["time"], play_us(b["offset"])) for b in blocks]
    heard = [h for h in heard if h[1] is not None]
    offsets = []
    for t in jsonl(os.path.join(out_dir, "timing.jsonl")):
        if t["kind"] != "video":
            continue
        near = [h for h in heard if abs(h[1] - t["monotonic_us"]) < 2e6]
        if not near:
            continue
        h = min(near, key=lambda h: abs(h[0] - t["time"]))
        offsets.append(t["monotonic_us"] - (h[1] + (t["time"] - h[0]) / 27.0))
    if not offsets:
        failures.append("no picture has sound played near it")
        return failures
    offset = statistics.median(offsets)
    if abs(offset) > 100000:
        failures.append(TimingFailure("median A/V offset %.1f ms (video minus audio)" % (offset / 1000)))
    print("pictures %d (%.1f %% of the span missing), mean %.1f dB, lowest %.1f dB; audio %d blocks %.1f dB SNR; "
          "median A/V offset %.1f ms; events %s; stop %s ms" %
          (len(frames), 100 * missing, mean, min(psnrs), len(blocks), snr, offset / 1000, events,
           summary.get("stop_ms")))
    if untimed:
        print("note: under a sanitizer: the share of pictures presented was not bounded")
    elif contention:
        print("player: %s" % contention.describe())
    return failures


def summary_of(stdout):
    lines = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    return next((line for line in lines if "threads_left" in line), {})


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="play-check-")
    try:
        subprocess.run([tsgen, "--preset", "default", "--seconds", "6", "--out", work, "--cache",
                        os.path.join(os.path.dirname(tsgen), "tsgen-cache")], check=True, stdout=subprocess.DEVNULL)
        ts = os.path.join(work, "bs-01.ts")
        return play_and_check(["xvfb-run", "-a", probe, "play", ts, "--seconds", "6", "--full-hd", "--service", "101"],
                              os.path.join(work, "out"), ts, 101)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
