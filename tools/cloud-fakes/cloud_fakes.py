#!/usr/bin/env python3
"""Small fakes of the maker's web services, over TLS with a CA made at start, for tests.

  cloud_fakes.py serve --dir D --services LIST [--ranking FILE]
      Serves on 127.0.0.1 (a free port) the services of LIST (comma separated):
        tvprogram  the TV-programme service: GET /api/v1/presentprograms/ranking answers the
                   JSON of FILE (else []) when "X-Api-Key" is the service's key, else 401;
        eventhub   the usage-event hub: POST /syslog/messages, each Shared Access Signature
                   checked on its own (HMAC-SHA256 under the hub's key, "sr" the encoded URL,
                   "se" about seven days on, "skn" SendOnly); 201 when it holds, else 401.
        userapi    the cloud-recording user API, served at the base (production), base/staging
                   and base/development: GET /api/v2/StorageAccountConoHa/Token, Quota and
                   Downloadflow with ?qvxUid=U, POST Downloadflow {"QvxUid", "Size"} (summed per
                   user in D/stats.json);
        objectstore an OpenStack object-store account at base/v1/AUTH_quarn (the token's
                   endpoint): containers, JSON listings with prefix, delimiter and limit, PUT,
                   GET with Range, DELETE, the account's temporary-URL key (GET, POST) and
                   temporary URLs checked with HMAC-SHA1 as the store's tempurl does. Objects
                   live in D/store/CONTAINER/ (one file per object, its name percent-encoded);
                   bytes served per container are summed in D/stats.json.
        signin     the device-code sign-in: POST /api/v2/DeviceCodes {"ClientID", "Data"} answers
                   {"UserCode", "DeviceCode"} for the fakes' client id; GET /api/v2/DeviceCodes
                   ?clientID=&deviceCode= answers a body that is not JSON until the user code
                   has been entered through GET /tv?usercode=CODE (the user-code page), then
                   {"VerifyData": Base64 of {"uid": control's "signin_uid", else "qvs_signedin"}}.
      D/control.json, read at each request, steers them: {"clock": seconds added to the
      fakes' clock, "no_key": true (the account starts without a temporary-URL key), "fail":
      [{"method": M, "path": P (a prefix; the whole path with "exact": true), "status": S,
      "times": N (the first N matches only)}], "quota_total": N, "flow_total": N,
      "ignore_range": true}.
      Writes D/ca.pem (the CA to trust), then D/ready ({"port": N, "base": "https://..."}), and
      one JSON line per request to D/requests.jsonl: {"service", "method", "path", "query",
      "api_key_ok", "sas_ok", "body"} (body: the JSON sent, else its text; null without one).
      Runs until SIGTERM or SIGINT.
  cloud_fakes.py stats --dir D
      Prints {"served": {user: bytes}, "reported": {user: bytes}}.
  cloud_fakes.py add-hls --dir D --user U --prefix P --hls FOLDER [--contents NAME --title T]
      Stores the files of FOLDER (an ffmpeg -f hls recording) under P/ in U's container; with
      --contents, adds the recording to the contents list stored as object NAME (DIDL-Lite, one
      item a recording, its res the playlist's URL https://BASE/baidu/cloudrec/P/list.m3u8).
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
        return path.startswith("/api/v1/")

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


USER_API = "/api/v2/StorageAccountConoHa/"
STORE_ACCOUNT = "/v1/AUTH_quarn"
DEFAULT_TOTAL = 10 * 1024 * 1024 * 1024


def control(d):
    try:
        with open(os.path.join(d, "control.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def clock(d):
    return time.time() + float(control(d).get("clock", 0))


STATS_LOCK = threading.Lock()


def add_stat(d, kind, user, count):
    with STATS_LOCK:
        path = os.path.join(d, "stats.json")
        try:
            with open(path) as f:
                stats = json.load(f)
        except (OSError, ValueError):
            stats = {"served": {}, "reported": {}}
        stats.setdefault(kind, {})
        stats[kind][user] = stats[kind].get(user, 0) + count
        with open(path + ".tmp", "w") as f:
            json.dump(stats, f)
        os.replace(path + ".tmp", path)


def container_dir(d, user):
    return os.path.join(d, "store", urllib.parse.quote(user, safe=""))


def object_names(folder):
    return sorted(urllib.parse.unquote(n) for n in os.listdir(folder) if not n.startswith("."))


def container_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if not n.startswith("."))


class UserApi:
    """The user API; its three servers are the base, base/staging and base/development."""
    name = "userapi"

    def __init__(self, options, keys):
        self.dir = options.dir

    def handles(self, method, path):
        return USER_API in path

    def handle(self, request, path, body):
        server, _, call = path.partition(USER_API)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.path).query)
        uid = query.get("qvxUid", [""])[0]
        checks = {"server": server.strip("/") or "production", "user": uid}
        c = control(self.dir)
        if request.command == "GET" and call == "Token" and uid:
            token = "tok_" + secrets.token_hex(12)
            request.server.tokens[token] = uid
            answer = {"access_token": token, "type": 1, "endpoint": request.server.base + STORE_ACCOUNT}
            return 200, json.dumps(answer).encode(), checks
        if request.command == "GET" and call == "Quota" and uid:
            folder = container_dir(self.dir, uid)
            used = container_bytes(folder) if os.path.isdir(folder) else 0
            return 200, json.dumps({"used": used, "total": int(c.get("quota_total", DEFAULT_TOTAL))}).encode(), checks
        if request.command == "GET" and call == "Downloadflow" and uid:
            reported = stats_of(self.dir)["reported"].get(uid, 0)
            answer = {"used_size": reported, "total_size": int(c.get("flow_total", DEFAULT_TOTAL))}
            return 200, json.dumps(answer).encode(), checks
        if request.command == "POST" and call == "Downloadflow":
            try:
                report = json.loads(body)
                user, size = report["QvxUid"], report["Size"]
                ok = list(report) == ["QvxUid", "Size"] and isinstance(user, str) and isinstance(size, int)
            except (ValueError, KeyError, TypeError):
                ok = False
            if not ok:
                return 400, b'{"message":"bad report"}', checks
            checks["user"] = user
            add_stat(self.dir, "reported", user, size)
            return 200, b'{"result":"ok"}', checks
        return 404, b'{"message":"unknown"}', checks


def stats_of(d):
    with STATS_LOCK:
        try:
            with open(os.path.join(d, "stats.json")) as f:
                stats = json.load(f)
        except (OSError, ValueError):
            stats = {}
    return {"served": stats.get("served", {}), "reported": stats.get("reported", {})}


def temp_url_ok(key, path, query, now):
    sig = query.get("temp_url_sig", [""])[0]
    expires = query.get("temp_url_expires", [""])[0]
    if not key or not sig or not expires.isdigit() or int(expires) <= now:
        return False
    mac = hmac.new(key.encode(), ("GET\n%s\n%s" % (expires, path)).encode(), hashlib.sha1).hexdigest()
    return hmac.compare_digest(mac, sig)


def listing(folder, query):
    prefix = query.get("prefix", [""])[0]
    delimiter = query.get("delimiter", [""])[0]
    limit = int(query.get("limit", ["10000"])[0] or 10000)
    entries, seen = [], set()
    for name in object_names(folder):
        if not name.startswith(prefix):
            continue
        rest = name[len(prefix):]
        if delimiter and delimiter in rest:
            sub = prefix + rest[:rest.index(delimiter) + len(delimiter)]
            if sub not in seen:
                seen.add(sub)
                entries.append({"subdir": sub})
            continue
        path = os.path.join(folder, urllib.parse.quote(name, safe=""))
        with open(path, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        mtime = os.path.getmtime(path)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(mtime)) + ".%06d" % int((mtime % 1) * 1e6)
        entries.append({"name": name, "bytes": os.path.getsize(path), "hash": digest, "last_modified": stamp,
                        "content_type": "application/octet-stream"})
    return entries[:limit]


class ObjectStore:
    name = "objectstore"

    def __init__(self, options, keys):
        self.dir = options.dir
        os.makedirs(os.path.join(self.dir, "store"), exist_ok=True)
        self.key_path = os.path.join(self.dir, "store", ".temp_url_key")
        if not control(self.dir).get("no_key") and not os.path.exists(self.key_path):
            write_private(self.key_path, secrets.token_hex(8))

    def handles(self, method, path):
        return path == STORE_ACCOUNT or path.startswith(STORE_ACCOUNT + "/")

    def key(self):
        try:
            with open(self.key_path) as f:
                return f.read()
        except OSError:
            return ""

    def handle(self, request, path, body):
        split = urllib.parse.urlsplit(request.path)
        query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        # The store reads the path decoded, and checks signatures against that.
        rest = path[len(STORE_ACCOUNT) + 1:] if path != STORE_ACCOUNT else ""
        container, _, obj = rest.partition("/")
        token_user = request.server.tokens.get(request.headers.get("X-Auth-Token", ""))
        checks = {"user": container or None, "object": obj or None, "auth_ok": token_user is not None}
        method = request.command
        if method == "GET" and obj and "temp_url_sig" in query:
            ok = temp_url_ok(self.key(), path, query, clock(self.dir))
            checks["temp_url_ok"] = ok
            if not ok:
                return 401, b"Temp URL invalid", checks
        elif token_user is None:
            return 401, b"Unauthorized", checks
        elif container and container != token_user:
            return 403, b"Forbidden", checks
        folder = container_dir(self.dir, container) if container else None
        if not container:
            if method == "GET":
                headers = {"X-Account-Meta-Temp-Url-Key": self.key()} if self.key() else {}
                return 204, b"", checks, headers
            if method == "POST":
                key = request.headers.get("X-Account-Meta-Temp-URL-Key", "")
                if key:
                    write_private(self.key_path, key)
                checks["key_set"] = bool(key)
                return 204, b"", checks
            return 405, b"", checks
        if not obj:
            if method == "PUT":
                existed = os.path.isdir(folder)
                os.makedirs(folder, exist_ok=True)
                return (204 if existed else 201), b"", checks
            if method == "GET":
                if not os.path.isdir(folder):
                    return 404, b"Not Found", checks
                headers = {"X-Container-Bytes-Used": str(container_bytes(folder)),
                           "X-Container-Object-Count": str(len(object_names(folder)))}
                if query.get("limit", [""])[0] == "0":
                    return 204, b"", checks, headers
                entries = listing(folder, query)
                if not entries:
                    return 204, b"", checks, headers
                return 200, json.dumps(entries).encode(), checks, headers
            return 405, b"", checks
        target = os.path.join(folder, urllib.parse.quote(obj, safe=""))
        if method == "PUT":
            if not os.path.isdir(folder):
                return 404, b"Not Found", checks
            with open(target + ".tmp", "wb") as f:
                f.write(body)
            os.replace(target + ".tmp", target)
            return 201, b"", checks
        if method == "DELETE":
            if not os.path.isfile(target):
                return 404, b"Not Found", checks
            os.unlink(target)
            return 204, b"", checks
        if method == "GET":
            if not os.path.isfile(target):
                return 404, b"Not Found", checks
            with open(target, "rb") as f:
                data = f.read()
            status, headers = 200, {"Content-Type": "application/octet-stream"}
            wanted = request.headers.get("Range", "")
            if wanted.startswith("bytes=") and not control(self.dir).get("ignore_range"):
                first, _, last = wanted[6:].partition("-")
                start = int(first or 0)
                end = min(int(last) if last else len(data) - 1, len(data) - 1)
                if start >= len(data):
                    return 416, b"", checks, {"Content-Range": "bytes */%d" % len(data)}
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(data))
                data, status = data[start:end + 1], 206
            add_stat(self.dir, "served", container, len(data))
            return status, data, checks, headers
        return 405, b"", checks


class SignIn:
    name = "signin"

    def __init__(self, options, keys):
        self.dir = options.dir
        self.client_id = keys["signin_client_id"]
        self.codes = {}  # device code -> [user code, entered]
        self.lock = threading.Lock()

    def handles(self, method, path):
        return path in ("/api/v2/DeviceCodes", "/tv")

    def handle(self, request, path, body):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.path).query)
        if path == "/tv":
            code = query.get("usercode", [""])[0]
            with self.lock:
                entry = next((e for e in self.codes.values() if e[0] == code), None)
                if entry:
                    entry[1] = True
            return (200 if entry else 404), b"<html>signed in</html>", {"user_code": code, "entered": bool(entry)}
        if request.command == "POST":
            try:
                asked = json.loads(body)
                ok = asked.get("ClientID") == self.client_id and isinstance(asked.get("Data"), str)
            except (ValueError, AttributeError):
                ok = False
            if not ok:
                return 400, b'{"Error":"invalid_client"}', {"client_ok": False}
            device, user = secrets.token_hex(16), "%04X-%04X" % (secrets.randbelow(65536), secrets.randbelow(65536))
            with self.lock:
                self.codes[device] = [user, False]
            return 200, json.dumps({"UserCode": user, "DeviceCode": device}).encode(), {"client_ok": True}
        device = query.get("deviceCode", [""])[0]
        ok = query.get("clientID", [""])[0] == self.client_id
        with self.lock:
            entry = self.codes.get(device)
        checks = {"client_ok": ok, "device_code": device}
        if not ok or not entry:
            return 400, b'{"Error":"invalid_grant"}', checks
        if not entry[1]:
            return 400, b"authorization_pending", checks
        uid = control(self.dir).get("signin_uid", "qvs_signedin")
        verify = base64.b64encode(json.dumps({"uid": uid}).encode()).decode()
        return 200, json.dumps({"VerifyData": verify}).encode(), checks


SERVICES = {cls.name: cls for cls in (TvProgram, EventHub, UserApi, ObjectStore, SignIn)}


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
        if body and not parsed.path.startswith(STORE_ACCOUNT + "/"):
            try:
                record["body"] = json.loads(body)
            except ValueError:
                record["body"] = body.decode("utf-8", "replace")
        headers = {}
        forced = self.server.forced(self.command, parsed.path)
        if forced:
            status, answer = int(forced["status"]), b"forced failure"
            record["forced"] = True
        elif service:
            result = service.handle(self, urllib.parse.unquote(parsed.path), body)
            status, answer, checks = result[:3]
            if len(result) > 3:
                headers = result[3]
            record.update(checks)
        else:
            status, answer = 404, b""
        self.server.log(record)
        self.send_response(status)
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(answer)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    do_GET = do_POST = do_PUT = do_DELETE = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, d, services):
        super().__init__(("127.0.0.1", 0), Handler)
        self.services = services
        self.dir = d
        self.tokens = {}
        self.forced_counts = {}
        self.base = "https://127.0.0.1:%d" % self.server_address[1]
        self.log_path = os.path.join(d, "requests.jsonl")
        self.lock = threading.Lock()

    def forced(self, method, path):
        """The first "fail" entry of control.json that matches, counting its "times" (all when absent)."""
        with self.lock:
            c = control(self.dir)
            for i, f in enumerate(c.get("fail", [])):
                where = f.get("path", "")
                if f.get("method", method) != method:
                    continue
                if not (path == where if f.get("exact") else path.startswith(where)):
                    continue
                key = json.dumps(c, sort_keys=True) + str(i)
                used = self.forced_counts.get(key, 0)
                if "times" in f and used >= int(f["times"]):
                    continue
                self.forced_counts[key] = used + 1
                return f
        return None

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
    keys = {"tvprogram_api_key": secrets.token_hex(36), "eventhub_key": base64.b64encode(secrets.token_bytes(32)).decode(),
            "signin_client_id": secrets.token_hex(5)}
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
    lines = [("TvProgramBaseURL", base), ("EventHubsBaseURL", base), ("CloudCAFile", os.path.abspath(os.path.join(d, "ca.pem"))),
             ("CloudUserApiProductionURL", base), ("CloudUserApiStagingURL", base + "/staging"),
             ("CloudUserApiDevelopmentURL", base + "/development"), ("CloudSignInBaseURL", base),
             ("CloudSignInClientID", keys.get("signin_client_id", "")), ("CloudUserCodePageURL", base)]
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
    st = sub.add_parser("stats")
    st.add_argument("--dir", required=True)
    h = sub.add_parser("add-hls")
    h.add_argument("--dir", required=True)
    h.add_argument("--user", required=True)
    h.add_argument("--prefix", required=True)
    h.add_argument("--hls", required=True)
    h.add_argument("--contents")
    h.add_argument("--title")
    options = parser.parse_args()
    {"serve": serve, "settings": settings, "stats": lambda o: print(json.dumps(stats_of(o.dir))),
     "add-hls": add_hls}[options.command](options)


def add_hls(options):
    folder = container_dir(options.dir, options.user)
    os.makedirs(folder, exist_ok=True)
    prefix = options.prefix.strip("/")
    for name in sorted(os.listdir(options.hls)):
        source = os.path.join(options.hls, name)
        if os.path.isfile(source):
            target = os.path.join(folder, urllib.parse.quote(prefix + "/" + name, safe=""))
            with open(source, "rb") as f, open(target + ".tmp", "wb") as out:
                out.write(f.read())
            os.replace(target + ".tmp", target)
    if options.contents:
        add_contents_item(options, folder, prefix)


def add_contents_item(options, folder, prefix):
    """Rewrites the contents list with every recording added so far and this one."""
    from xml.sax.saxutils import escape
    with open(os.path.join(options.dir, "ready")) as f:
        base = json.load(f)["base"]
    duration = 0.0
    with open(os.path.join(options.hls, "list.m3u8")) as f:
        for line in f:
            if line.startswith("#EXTINF:"):
                duration += float(line[8:].split(",")[0] or 0)
    kept = os.path.join(folder, ".contents-" + urllib.parse.quote(options.contents, safe=""))
    try:
        with open(kept) as f:
            items = json.load(f)
    except (OSError, ValueError):
        items = []
    items.append({"title": options.title or prefix, "url": base + "/baidu/cloudrec/" + prefix + "/list.m3u8",
                  "duration": "%d:%02d:%06.3f" % (duration // 3600, duration % 3600 // 60, duration % 60)})
    with open(kept, "w") as f:
        json.dump(items, f)
    body = ['<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">']
    for n, item in enumerate(items, 1):
        body.append('<item id="%d" parentID="0" restricted="1"><dc:title>%s</dc:title>'
                    '<upnp:class>object.item.videoItem</upnp:class>'
                    '<res protocolInfo="http-get:*:video/X-bzd1:*" duration="%s">%s</res></item>'
                    % (n, escape(item["title"]), item["duration"], escape(item["url"])))
    body.append("</DIDL-Lite>")
    target = os.path.join(folder, urllib.parse.quote(options.contents, safe=""))
    with open(target + ".tmp", "w") as f:
        f.write("\n".join(body) + "\n")
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
