#!/usr/bin/env python3
"""From outside: on a fresh tsgen broadcast, `receiver-probe channelscan --map` stores every
terrestrial service of channels.json with its three-digit number and frequency (and every BS
service); `live --map` reports notification 4 with the service's PCR PID of channels.json;
`epgscan` collects one stream after another (35 and 36 per stream, 37 last), fills the table
of every service and judges it complete."""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile


def run(cmd, env):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, env=env)
    if done.returncode != 0:
        # What the probe said (a sanitizer's report among it) goes with the failure.
        sys.stderr.write(done.stderr)
        raise subprocess.CalledProcessError(done.returncode, cmd, done.stdout, done.stderr)
    return done.stdout


def lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip().startswith("{")]


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        bc = os.path.join(out, "bc")
        # The scanner judges a stream's tables from the TOT's three-hour segment on, and this
        # check judges them over the whole day: at 01:00 Japan time the two agree, so the scan
        # cannot move on while a segment from earlier in the day is still missing. (At the host's
        # time the scanner on a slow run left BS or terrestrial tables short of their morning.)
        subprocess.run([tsgen, "--preset", "default", "--out", bc, "--seconds", "8", "--no-media",
                        "--time", "2026-12-01T01:00:00+09:00"], check=True, stdout=subprocess.DEVNULL)
        cmap = os.path.join(bc, "channels.json")
        info = json.load(open(cmap))
        ground = [t for t in info["transport_streams"] if t["wave"] == "terrestrial"]
        service = ground[-1]["services"][0]

        # The runs are separate processes that share nothing but the broadcast's files, and
        # mostly wait on the paced streams and the scanners' steps: the two channel scans and
        # the live run go at once, each in a home of its own. The guide scan follows alone: its
        # tables must be complete within its limit per stream, which under ThreadSanitizer on a
        # loaded two-processor machine it missed beside the three others.
        commands = {
            "terrestrial": ["channelscan", "--map", cmap, "--type", "0"],
            "bs": ["channelscan", "--map", cmap, "--type", "2"],
            # Ends at the first notification 4, within 8 s.
            "live": ["live", "--map", cmap, "--wave", "terrestrial", "--service", str(service["service_id"]),
                     "--seconds", "8", "--until", "4"],
            # Each stream's scan ends once its tables are complete; the limit per stream is only
            # reached on a slow run (a sanitizer on a loaded machine: under ThreadSanitizer beside
            # the AddressSanitizer suite on 15 processors one BS service's table missed 20 s).
            "epgscan": ["epgscan", "--map", cmap, "--seconds", "40"],
        }

        def run_in_home(name):
            env = dict(os.environ, QUARN_HOME=os.path.join(out, "home-" + name))
            os.makedirs(env["QUARN_HOME"])
            return run([probe, *commands[name]], env)

        with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
            running = {name: pool.submit(run_in_home, name) for name in commands if name != "epgscan"}
            printed = {name: future.result() for name, future in running.items()}
        printed["epgscan"] = run_in_home("epgscan")

        for wave in ("terrestrial", "bs"):
            streams = [t for t in info["transport_streams"] if t["wave"] == wave]
            expected = {s["service_id"]: t for t in streams for s in t["services"]}
            stored = {c["channel"]["service_id"]: c["channel"] for c in lines(printed[wave]) if "channel" in c}
            if set(stored) != set(expected):
                failures.append(f"{wave}: stored {sorted(stored)}, channels.json {sorted(expected)}")
            for sid, c in stored.items():
                if wave == "terrestrial" and c["frequency"] != expected.get(sid, {}).get("frequency_khz", 0) * 1000:
                    failures.append(f"{sid}: frequency {c['frequency']}")
                if c["three_digit"] <= 0 or "branch" not in c:
                    failures.append(f"{sid}: three-digit number {c['three_digit']}, {c}")
                if wave == "terrestrial" and sid in expected:
                    # The number the TS information's remote-control key gives the service; one
                    # stream per key, so every service is the key's first branch.
                    key = expected[sid]["remote_control_key_id"]
                    number = key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200
                    if c["three_digit"] != number or c["branch"] != 0:
                        failures.append(f"{sid}: three-digit number {c['three_digit']} branch {c['branch']}, "
                                        f"key {key} gives {number} branch 0")

        notes = lines(printed["live"])
        selected = [n["value"] for n in notes if n.get("notification") == 4]
        if selected[:1] != [service["pcr_pid"]]:
            failures.append(f"live: notification 4 values {selected}, PCR PID {service['pcr_pid']}")

        notes = lines(printed["epgscan"])
        kinds = [n["notification"] for n in notes if "notification" in n]
        visits = len(info["transport_streams"])
        if kinds != [35, 36] * visits + [37]:
            failures.append(f"epgscan notifications {kinds}")
        tables = [n["table"] for n in notes if "table" in n]
        every = {s["service_id"] for t in info["transport_streams"] for s in t["services"]}
        if {t["service_id"] for t in tables} != every or any(t["events"] == 0 or not t["complete"] for t in tables):
            failures.append(f"epgscan tables {tables}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
