#!/usr/bin/env python3
"""From outside: `receiver-probe servicescan --file` on every file of the default broadcast
reports progress bits 1, 2 and 8 (and lists exactly the services that channels.json gives for
the network the file's NIT describes: every stream of a satellite network, the file's own
stream on terrestrial files) with their mapped service types, transport stream ids and, on
terrestrial files, remote-control keys and three-digit numbers; `--url` over a local HTTP
server lists the same, and `--board` the CS stream's bulletin board."""
import concurrent.futures
import contextlib
import functools
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

TYPES = {"terrestrial": 0, "bs": 2, "cs": 3}
MAPPED = {0x01: 0, 0x02: 1, 0xC0: 2, 0xC2: 13}
MAPPED.update({0xA1 + i: 3 + i for i in range(10)})


# The scans are separate processes that mostly wait on the scanner's 500 ms merge timer: a few
# run at once.
SCANS = concurrent.futures.ThreadPoolExecutor(6)


def scan(probe, path, kind, extra=()):
    source = ["--url", path] if path.startswith("http://") else ["--file", path]
    out = subprocess.run([probe, "servicescan", *source, "--type", str(kind), *extra], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    lines = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [l["progress"] for l in lines if "progress" in l], [l["channel"] for l in lines if "channel" in l], lines


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with contextlib.ExitStack() as stack:
        out = stack.enter_context(tempfile.TemporaryDirectory())
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
        scans = [SCANS.submit(scan, probe, os.path.join(out, ts["file"]), TYPES[ts["wave"]]) for ts in streams]
        # tsgen's --ca-alternative: the linked service names its replacement and message 1.
        ca_out = stack.enter_context(tempfile.TemporaryDirectory())
        subprocess.run([tsgen, "--preset", "default", "--out", ca_out, "--seconds", "3", "--no-media",
                        "--ca-alternative"], check=True, stdout=subprocess.DEVNULL)
        ca_ts = json.load(open(os.path.join(ca_out, "channels.json")))["transport_streams"][0]
        ca_scan = SCANS.submit(scan, probe, os.path.join(ca_out, ca_ts["file"]), 0)
        board_checks = [url_and_board(stack, probe, tsgen, long_board) for long_board in (False, True)]

        for ts, done in zip(streams, scans):
            kind = TYPES[ts["wave"]]
            progress, channels, lines = done.result()
            name = ts["file"]
            for bit in (1, 2, 8):
                if bit not in progress:
                    failures.append(f"{name}: progress bit {bit} missing: {progress}")
            if any(p != 1 for p in progress[:1]):
                failures.append(f"{name}: the NIT bit is not first: {progress}")
            listed = [t for t in streams if t is ts or (kind != 0 and t["wave"] == ts["wave"]
                                                        and t["network_id"] == ts["network_id"])]
            expected = [(t, s) for t in listed for s in t["services"]]
            if len(channels) != len(expected):
                failures.append(f"{name}: {len(channels)} channels, {len(expected)} expected: {lines}")
                continue
            # In the NIT's order, which need not put the file's own stream first.
            channels.sort(key=lambda c: (c["transport_stream_id"], c["service_id"]))
            expected.sort(key=lambda e: (e[0]["transport_stream_id"], e[1]["service_id"]))
            for c, (t, s) in zip(channels, expected):
                want = {"service_id": s["service_id"], "transport_stream_id": t["transport_stream_id"],
                        "network_id": t["original_network_id"], "service_type": MAPPED.get(s["service_type"], -1)}
                if kind == 0:
                    key, sid = t["remote_control_key_id"], s["service_id"]
                    want["remote_control"] = key
                    want["three_digit"] = key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200
                else:
                    want["three_digit"] = s["service_id"]
                got = {k: c[k] for k in want}
                if got != want:
                    failures.append(f"{name}: {got} != {want}")
                if not c["name_hex"]:
                    failures.append(f"{name}: service {s['service_id']} has no name")

        _, channels, lines = ca_scan.result()
        linked = ca_ts["services"][1]["service_id"]
        for c in channels:
            alt = c["ca_alternative"]
            if c["service_id"] != linked:
                if alt is not None:
                    failures.append(f"service {c['service_id']} has a CA alternative: {alt}")
            elif (alt is None or alt["service_id"] != ca_ts["services"][0]["service_id"]
                  or alt["transport_stream_id"] != ca_ts["transport_stream_id"] or alt["message_number"] != 1
                  or not alt["message_hex"]):
                failures.append(f"service {linked}: CA alternative {alt}")
        if not any(c["service_id"] == linked for c in channels):
            failures.append(f"service {linked} not found: {lines}")
        for check in board_checks:
            failures += check()
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0



class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def url_and_board(stack, probe, tsgen, long_board):
    """--url over a local HTTP server lists what --file lists; --board gives the CS stream's
    notices (two by default, the first 50 of tsgen's 60 with --long-board). Starts the scans
    (the broadcast and its server live as long as `stack`); the function it answers waits for
    them and gives the failures."""
    out = stack.enter_context(tempfile.TemporaryDirectory())
    extra = ["--long-board"] if long_board else []
    subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media", *extra],
                   check=True, stdout=subprocess.DEVNULL)
    streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=out))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stack.callback(server.server_close)
    stack.callback(server.shutdown)
    scans = []
    for ts in streams:
        kind = TYPES[ts["wave"]]
        if long_board and ts["wave"] != "cs":
            continue
        url = f"http://127.0.0.1:{server.server_address[1]}/{ts['file']}"
        scans.append((ts, url, SCANS.submit(scan, probe, url, kind, ["--board"]),
                      SCANS.submit(scan, probe, os.path.join(out, ts["file"]), kind)))

    def failures():
        failures = []
        for ts, url, by_url, by_path in scans:
            progress, channels, lines = by_url.result()
            _, by_file, _ = by_path.result()
            for bit in (1, 2, 8):
                if bit not in progress:
                    failures.append(f"{url}: progress bit {bit} missing: {progress}")
            if sorted(map(json.dumps, channels)) != sorted(map(json.dumps, by_file)):
                failures.append(f"{url}: {channels} != {by_file}")
            boards = [l["board"] for l in lines if "board" in l]
            want = (50 if long_board else 2) if ts["wave"] == "cs" else 0
            if len(boards) != want:
                failures.append(f"{url}: {len(boards)} notices, {want} expected")
                continue
            for i, b in enumerate(boards):
                keys = [0x0100, 0x0200] if long_board and i == 0 else [0x0100 + i]
                if (b["information_id"] != i + 1 or b["key_ids"] != keys or not b["title_hex"]
                        or not b["text_hex"] or b["original_network_id"] != ts["original_network_id"]):
                    failures.append(f"{url}: notice {i}: {b}")
        return failures

    return failures


if __name__ == "__main__":
    sys.exit(main())
