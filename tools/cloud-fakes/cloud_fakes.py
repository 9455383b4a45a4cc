#!/usr/bin/env python3
"""Small fakes of the maker's web services, over TLS with a CA made at start, for tests.

  cloud_fakes.py serve --dir D --services LIST [--ranking FILE]
      Serves on 127.0.0.1 (a free port) the services of LIST (comma separated):
        tvprogram  the TV-programme service: GET /api/v1/presentprograms/ranking answers the
                   JSON of FILE (else []) when "X-Api-Key" is the service's key, else 401;
        eventhub   the usage-event hub: POST /syslog/messages, each Shared Access Signature
                   checked on its own (HMAC-SHA256 under the hub's key, "sr" the encoded URL,
                   "se" about seven days on, "skn" SendOnly); 201 when it holds, else 401.
      Writes D/ca.pem (the CA to trust), then D/ready ({"port": N, "base": "https://..."}), and
      one JSON line per request to D/requests.jsonl: {"service", "method", "path", "query",
      "api_key_ok", "sas_ok", "body"} (body: the JSON sent, else its text; null without one).
      Runs until SIGTERM or SIGINT.
  cloud_fakes.py settings --dir D
      Prints the product's settings that point at the fakes of D, one line each, tab separated:
      "domain key type value"; the keys in their stored, enciphered form.

The services' keys are made at start (D/keys.json, 0600). Other services (cloud recording) add
their handlers to SERVICES.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DOMAIN = "tavrel.Kelvane"
EVENT_HUB_PATH = "/syslog/messages"
RANKING_PATH = "/api/v1/presentprograms/ranking"
SAS_LIFETIME = 604800


def sas_encoded(text):
    """Every byte but ASCII letters and digits as %XX (quote() leaves "-._~" as they are)."""
    out = urllib.parse.quote(text, safe="")
    for c in "-._~":
        out = out.replace(c, "%%%02X" % ord(c))
    return out


def sas_token_ok(authorization, url, key, now=None):
    """Checks one Shared Access Signature for url under key."""
    now = time.time() if now is None else now
    prefix = "SharedAccessSignature "
    if not authorization or not authorization.startswith(prefix):
        return False
    fields = {}
    for part in authorization[len(prefix):].split("&"):
        name, _, value = part.partition("=")
        fields[name] = value
    if set(fields) != {"sr", "sig", "se", "skn"} or fields["skn"] != "SendOnly":
        return False
    if fields["sr"] != sas_encoded(url) or not fields["se"].isdigit():
        return False
    if abs(int(fields["se"]) - (now + SAS_LIFETIME)) > 300:
        return False
    mac = hmac.new(key.encode(), (fields["sr"] + "\n" + fields["se"]).encode(), hashlib.sha256).digest()
    return urllib.parse.unquote(fields["sig"]) == base64.b64encode(mac).decode()


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def make_certificates(d):
    """A CA and a server certificate for 127.0.0.1 signed by it."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.tmp"),
        "-days", "2", "-subj", "/CN=quarn test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req"] + ec + ["-keyout", os.path.join(d, "server.key"), "-out", os.path.join(d, "server.csr"),
        "-subj", "/CN=127.0.0.1"])
    ext = os.path.join(d, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", os.path.join(d, "ca.tmp"),
         "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-out", os.path.join(d, "server.pem"), "-days", "2",
         "-extfile", ext])
    os.chmod(os.path.join(d, "server.key"), 0o600)
    os.chmod(os.path.join(d, "ca.key"), 0o600)
    os.replace(os.path.join(d, "ca.tmp"), os.path.join(d, "ca.pem"))


def write_private(path, text):
    fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class TvProgram:
    name = "tvprogram"

    def __init__(self, options, keys):
        self.key = keys["tvprogram_api_key"]
        self.ranking = b"[]"
        if options.ranking:
            with open(options.ranking, "rb") as f:
                self.ranking = f.read()

    def handles(self, method, path):
        return path.startswith("/api/")

    def handle(self, request, path, body):
        ok = hmac.compare_digest(request.headers.get("X-Api-Key", ""), self.key)
        if request.command == "GET" and path == RANKING_PATH and ok:
            return 200, self.ranking, {"api_key_ok": True}
        return (401 if not ok else 404), b'{"message":"refused"}', {"api_key_ok": ok}


class EventHub:
    name = "eventhub"

    def __init__(self, options, keys):
        self.key = keys["eventhub_key"]

    def handles(self, method, path):
        return path == EVENT_HUB_PATH

    def handle(self, request, path, body):
        url = request.server.base + EVENT_HUB_PATH
        ok = request.command == "POST" and sas_token_ok(request.headers.get("Authorization"), url, self.key)
        return (201 if ok else 401), b"", {"sas_ok": ok}


SERVICES = {cls.name: cls for cls in (TvProgram, EventHub)}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def serve(self):
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        service = next((s for s in self.server.services if s.handles(self.command, parsed.path)), None)
        record = {"service": service.name if service else None, "method": self.command, "path": parsed.path,
                  "query": parsed.query, "api_key_ok": None, "sas_ok": None, "body": None}
        if body:
            try:
                record["body"] = json.loads(body)
            except ValueError:
                record["body"] = body.decode("utf-8", "replace")
        if service:
            status, answer, checks = service.handle(self, parsed.path, body)
            record.update(checks)
        else:
            status, answer = 404, b""
        self.server.log(record)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = do_POST = do_PUT = do_DELETE = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, d, services):
        super().__init__(("127.0.0.1", 0), Handler)
        self.services = services
        self.base = "https://127.0.0.1:%d" % self.server_address[1]
        self.log_path = os.path.join(d, "requests.jsonl")
        self.lock = threading.Lock()

    def log(self, record):
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def serve(options):
    d = options.dir
    os.makedirs(d, exist_ok=True)
    names = [n for n in options.services.split(",") if n]
    unknown = [n for n in names if n not in SERVICES]
    if unknown:
        sys.exit("unknown services: " + ", ".join(unknown))
    make_certificates(d)
    keys = {"tvprogram_api_key": secrets.token_hex(36), "eventhub_key": base64.b64encode(secrets.token_bytes(32)).decode()}
    write_private(os.path.join(d, "keys.json"), json.dumps(keys))
    server = Server(d, [SERVICES[n](options, keys) for n in names])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *a: threading.Thread(target=server.shutdown).start())
    write_private(os.path.join(d, "ready"), json.dumps({"port": server.server_address[1], "base": server.base}))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


def encipher(text, key):
    return run(["openssl", "enc", "-aes-128-ecb", "-K", key.hex(), "-nosalt"], input=text.encode()).hex()


def stored_key(prefix, block_key, text):
    """The key text as the product stores it: enciphered under 16 bytes picked from material."""
    material = secrets.token_bytes(64)
    indexes = secrets.SystemRandom().sample(range(len(material)), 16)
    key = bytes(material[i] for i in indexes)
    return [(block_key, encipher(text, key)), (prefix + "KeyMaterial", material.hex()),
            (prefix + "KeyIndexes", ",".join(str(i) for i in indexes))]


def settings(options):
    d = options.dir
    with open(os.path.join(d, "ready")) as f:
        base = json.load(f)["base"]
    with open(os.path.join(d, "keys.json")) as f:
        keys = json.load(f)
    lines = [("TvProgramBaseURL", base), ("EventHubsBaseURL", base), ("CloudCAFile", os.path.abspath(os.path.join(d, "ca.pem")))]
    lines += stored_key("TvProgram", "TvProgramApiKeyBlock", keys["tvprogram_api_key"])
    lines += stored_key("EventHubs", "EventHubsKeyBlock", keys["eventhub_key"])
    for key, value in lines:
        print("\t".join((DOMAIN, key, "string", value)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--dir", required=True)
    s.add_argument("--services", required=True)
    s.add_argument("--ranking")
    t = sub.add_parser("settings")
    t.add_argument("--dir", required=True)
    options = parser.parse_args()
    (serve if options.command == "serve" else settings)(options)


if __name__ == "__main__":
    main()
