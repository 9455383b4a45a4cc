#!/usr/bin/env python3
"""stream-probe decode checked from outside.

  decode_check.py STREAM_PROBE TSGEN

Under xvfb-run, `stream-probe decode` of BS 101 from tsgen's broadcast with full-HD rendering
and the wav sink: most pictures are presented; every presented picture's time is one of
ffprobe's frame times of the service's video, in order; its offscreen readback is FFmpeg's
frame at that time converted by the renderer's full-range formula within 35 dB PSNR (sampled
on every second row and column of ten pictures); timing.jsonl holds one line per presented
picture with the monotonic clock advancing. The PCM given to the renderer (audio.raw) matches
FFmpeg's decode of the service's audio at its time stamps within 60 dB SNR; the WAV's
non-silent run is that PCM bit for bit. The median A/V offset (each picture's flush against the
play time of the audio at its stream time, from the sink's side file) is at most 100 ms (only
reported on an overloaded machine, where pictures come late for reasons outside the code);
timing.jsonl's audio lines give the same offset within 5 ms (they carry the play times).
"""
import bisect
import statistics
import struct
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from contention import usable_processors  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def ffprobe_times(ts, pid):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "i:%d" % pid, "-show_entries", "frame=pts",
                          "-of", "csv=p=0", ts], check=True, capture_output=True, text=True).stdout
    return [int(line.strip(",")) * 300 for line in out.split() if line.strip(",")]


def overloaded():
    """True when more runnable work than processors competes with the real-time playback (the
    one-minute load average above the processor count): pictures then come late for reasons
    outside the player."""
    return os.getloadavg()[0] > usable_processors()


def rgb_of(y, u, v):
    # Full range: Y as it is, Cb and Cr about 128.
    u -= 128
    v -= 128
    c = (y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u)
    return [min(255, max(0, int(round(x)))) for x in c]


def picture_psnr(frame, rgba, w, h, step):
    """PSNR of an RGBA readback (w x h) against a yuv420p frame converted by rgb_of, on every
    step-th pixel of every step-th row (step even). With NumPy the same sums are taken at once
    (the same double arithmetic, rounding half to even as Python's round); without it pixel by
    pixel."""
    try:
        import numpy as np
    except ImportError:
        np = None
    if np is not None:
        plane = np.frombuffer(frame, dtype=np.uint8)
        y = plane[:w * h].reshape(h, w)[::step, ::step].astype(np.float64)
        u = plane[w * h:w * h + (w // 2) * (h // 2)].reshape(h // 2, w // 2)[::step // 2, ::step // 2] - 128.0
        v = plane[w * h + (w // 2) * (h // 2):].reshape(h // 2, w // 2)[::step // 2, ::step // 2] - 128.0
        want = np.stack((y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u), axis=-1)
        want = np.clip(np.round(want), 0, 255)
        got = np.frombuffer(rgba, dtype=np.uint8).reshape(h, w, 4)[::step, ::step, :3].astype(np.float64)
        se = int(((want - got) ** 2).sum())
        n = want.size
    else:
        se = n = 0
        for yy in range(0, h, step):
            for x in range(0, w, step):
                want = rgb_of(frame[yy * w + x], frame[w * h + (yy // 2) * (w // 2) + x // 2],
                              frame[w * h + (w // 2) * (h // 2) + (yy // 2) * (w // 2) + x // 2])
                at = (yy * w + x) * 4
                for c in range(3):
                    se += (want[c] - rgba[at + c]) ** 2
                n += 3
    return 99.0 if se == 0 else 10 * math.log10(255.0 * 255.0 * n / se)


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
        # Under a sanitizer (QUARN_PLAY_UNTIMED=1) decoding and drawing are many times slower
        # and the check runs beside the other tests: no timing bound, but pictures still shown.
        untimed = os.environ.get("QUARN_PLAY_UNTIMED") == "1"
        if len(frames) < (1 if untimed else len(times) // 2):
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
            psnr = picture_psnr(frame, rgba, w, h, 2)
            if psnr < 35:
                fail("%s against FFmpeg's frame %d: %.1f dB" % (f["file"], index[k], psnr))

        # Audio: what the renderer was given against FFmpeg's decode, aligned by time stamps.
        audio_pid = lines[0]["audio_pid"]
        blocks = [json.loads(l) for l in open(os.path.join(out, "audio.jsonl")) if l.strip()]
        if len(blocks) < 50:
            fail("%d audio blocks" % len(blocks))
        raw = open(os.path.join(out, "audio.raw"), "rb").read()
        pcm = os.path.join(work, "ref.s16")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-map", "0:i:%d" % audio_pid, "-f", "s16le",
                        "-acodec", "pcm_s16le", "-ac", "2", "-ar", "48000", pcm], check=True)
        ref_pcm = open(pcm, "rb").read()
        first_audio = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "i:%d" % audio_pid,
                                          "-show_entries", "packet=pts", "-of", "csv=p=0", ts], check=True,
                                         capture_output=True, text=True).stdout.split()[0].strip(",")) * 300
        start = (blocks[0]["time"] - first_audio) * 48000 // 27000000 * 4
        ours = struct.unpack("<%dh" % (len(raw) // 2), raw)
        theirs = struct.unpack("<%dh" % ((len(ref_pcm) - start) // 2), ref_pcm[start:])
        n = min(len(ours), len(theirs))
        signal = sum(x * x for x in theirs[:n])
        noise = sum((a - b) ** 2 for a, b in zip(ours[:n], theirs[:n]))
        snr = 99.0 if noise == 0 else 10 * math.log10(signal / noise)
        if snr < 60:
            fail("audio against FFmpeg: %.1f dB SNR" % snr)
        wav = open(os.path.join(work, "out.wav"), "rb").read()
        data = wav[44:]
        first = next(i for i in range(0, len(data), 4) if data[i:i + 4] != b"\0\0\0\0")
        if data[first:first + len(raw)] != raw[:len(data) - first]:
            fail("the WAV's non-silent run is not the PCM given")
        # Play times of the WAV's bytes from the side file.
        played = [tuple(int(v) for v in l.split()[:3]) for l in open(os.path.join(work, "out.wav.times")) if l.strip()]
        offsets = [b[0] for b in played]

        def play_us(wav_offset):
            i = max(0, bisect.bisect_right(offsets, wav_offset) - 1)
            return played[i][2] + (wav_offset - played[i][0]) / 4 / 48000 * 1e6

        audio_map = statistics.median(play_us(first + b["offset"]) - b["time"] / 27.0 for b in blocks
                                      if first + b["offset"] < len(data))
        signed = statistics.median(t["monotonic_us"] - t["time"] / 27.0 - audio_map for t in video)
        if abs(signed) > 100000 and not untimed and not overloaded():
            fail("median A/V offset %.1f ms (video minus audio) exceeds 100 ms" % (signed / 1000))
        # timing.jsonl's audio lines carry the blocks' play times, the WAV's: the A/V offset it
        # alone gives is the viewer's.
        audio = [t for t in timing if t["kind"] == "audio"]
        if len(audio) < len(blocks) // 2:
            fail("timing.jsonl has %d audio lines for %d blocks" % (len(audio), len(blocks)))
        timing_map = statistics.median(t["monotonic_us"] - t["time"] / 27.0 for t in audio)
        own = statistics.median(t["monotonic_us"] - t["time"] / 27.0 - timing_map for t in video)
        if abs(own - signed) > 5000:
            fail("timing.jsonl's A/V offset %.1f ms against the WAV's play times' %.1f ms" % (own / 1000, signed / 1000))
        print("ok: %d of %d pictures presented, audio %.1f dB SNR, median A/V offset %.1f ms (video minus audio; "
              "%.1f ms from timing.jsonl)" % (len(frames), len(times), snr, signed / 1000, own / 1000))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
