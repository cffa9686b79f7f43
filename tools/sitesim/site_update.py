"""The update service: host probe, enciphered update replies, packages and signatures.

One simulator plays any number of service hosts. A host's base address is

    http://127.0.0.1:PORT/u/NAME/FLAGS/

NAME is any word (it tells hosts apart in the request log and for "hold"); FLAGS is "-"
or a comma-separated list of key=value pairs choosing the host's behaviour:

    probe=ok       "api/SoftApi/Login" answers "OK" in double quotes (default)
          plain    OK without the quotes
          lower    "ok" in lower case
          nl       the expected answer followed by CR LF
          blank    the expected answer after three blanks
          err      status 500 with the expected answer as body
          hold     accepts and stays silent until released (GET /update-control/release/NAME)
                   or for 120 s, then answers "OK"
    delay=SEC      the probe answer waits SEC seconds (a host that answers late)
    prog=none      update reply for the program request: {"code":0} (default)
         good      code 1, a signed package with its CRC
         nocrc     as good, with "crc" empty
         badcrc    as good, with a wrong CRC
         unsigned  as good, but no signature file (404)
         badsig    as good, with the signature of other data
         junksig   as good, with a signature file that is not base64 of 64 bytes
         small     as good, but the package is exactly 8192 bytes
         nothex    a reply that is not hexadecimal text
         notjson   an enciphered reply that is not JSON
         codestr   code "1" as a string
         relabel   as good, but signed for version 0.9.0 while the reply names ver
         otherprog as good, but signed as the updater's package
         nosize    as good, without "size" in the reply
         huge      as good, but the reply announces 210 MiB
         long      as good, but 4 MiB more than announced are sent, without a length
         hold      the update reply waits until released (GET /update-control/release/NAME)
                   or for 120 s, then answers as good
    ver=X.Y.Z      the version the program reply names and its signature covers (9.0.0)
    upd=none       update reply for the updater request: {"code":0} (default)
        good       a signed updater package: updater/readme.txt and upd.dat
        dotdot     a signed package with ok.txt and ../escape.txt
        abs        a signed package with ok.txt and /qarvelo-abs-escape.txt
        link       a signed package with ok.txt and a symbolic link evil-link
        unsigned   the good updater package without signature
        bomb       a signed package whose entry expands to 300 MB of zeros
    uver=X.Y.Z     the version the updater reply names and its signature covers (9.0.0)

Every reply that offers a package names its "version" and "size". Packages:
/u/NAME/FLAGS/pkg/prog.zip and /u/NAME/FLAGS/pkg/upd.zip, signatures at the same address with
".sig" appended: base64 of the Ed25519 signature over
"qarvelo-update-v1\n<program>\n<version>\n<size>\n<sha256 hex>" (program "qarvelo" or
"updater"), as scripts/sign-package writes it. A host that refuses connections is a closed port, which the
test picks itself.

Settings, from the environment (sitesim.py's command line accepts no module flags):
    QARVELO_UPDATE_KEY         key of the request cipher, as for the program (default: the
                               program's default key)
    QARVELO_SITESIM_SIGN_KEY   Ed25519 private key (PEM) that signs packages; without it a
                               key is made at the first signature and its public key is
                               served at GET /update-control/pubkey (base64 of 32 raw bytes)

The request cipher is written here again in pure Python: DES (FIPS 46-3) per 8-byte block,
text padded with zero bytes, upper-case hexadecimal.
"""
import base64
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import zipfile
import zlib

DEFAULT_KEY = "Qv7x#2Lp"

# ---------------------------------------------------------------- DES, FIPS 46-3

_IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
       62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
       57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
       61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
_FP = [40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
       38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
       36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
       34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25]
_E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11,
      12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
      22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
_P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
      2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
_PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
        10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
        63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
        14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
_PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
        23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
        41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
        44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
_SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
_S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]


def _permute(value, width, table):
    out = 0
    for pos in table:
        out = (out << 1) | ((value >> (width - pos)) & 1)
    return out


def _subkeys(key8):
    cd = _permute(int.from_bytes(key8, "big"), 64, _PC1)
    c, d = cd >> 28, cd & 0x0FFFFFFF
    keys = []
    for s in _SHIFTS:
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF
        keys.append(_permute((c << 28) | d, 56, _PC2))
    return keys


def _feistel(r, k):
    x = _permute(r, 32, _E) ^ k
    s = 0
    for i in range(8):
        six = (x >> (42 - 6 * i)) & 0x3F
        row = ((six & 0x20) >> 4) | (six & 1)
        col = (six >> 1) & 0x0F
        s = (s << 4) | _S[i][row * 16 + col]
    return _permute(s, 32, _P)


def des_block(key8, block8, decrypt=False):
    keys = _subkeys(key8)
    if decrypt:
        keys = keys[::-1]
    ip = _permute(int.from_bytes(block8, "big"), 64, _IP)
    left, right = ip >> 32, ip & 0xFFFFFFFF
    for k in keys:
        left, right = right, left ^ _feistel(right, k)
    return _permute((right << 32) | left, 64, _FP).to_bytes(8, "big")


def _key_bytes(key):
    return bytes((ord(ch) & 0xFF) for ch in key[:8]).ljust(8, b"\0")


def des_encrypt_hex(text, key):
    """The program's framing: low bytes of the text, zero padding to 8, ECB, upper hex."""
    if text and text[-1] == "\0":
        raise ValueError("Error: the last char is NULL char.")
    data = bytes((ord(ch) & 0xFF) for ch in text)
    if len(data) % 8:
        data += b"\0" * (8 - len(data) % 8)
    k = _key_bytes(key)
    out = b"".join(des_block(k, data[i:i + 8]) for i in range(0, len(data), 8))
    return out.hex().upper()


def des_decrypt_hex(hextext, key):
    if len(hextext) % 2:
        hextext = hextext[:-1]
    if any(c not in "0123456789abcdefABCDEF" for c in hextext):
        raise ValueError("Error: not a Hex String")
    data = bytes.fromhex(hextext)
    k = _key_bytes(key)
    out = b"".join(des_block(k, data[i:i + 8], True) for i in range(0, len(data) - 7, 8))
    return out.rstrip(b"\0").decode("latin-1")

# ---------------------------------------------------------------- packages


def _filler(seed, size):
    """Deterministic bytes that do not compress."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%s-%d" % (seed.encode(), counter)).digest()
        counter += 1
    return bytes(out[:size])


def _zip(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3  # unix, so the mode bits below are read
            info.external_attr = mode << 16
            z.writestr(info, data)
    return buf.getvalue()


_REG = 0o100644
_LINK = 0o120777
_BOMB = []


def _bomb():
    """300 MB of zeros in one deflated entry (about 300 KB), made once."""
    if not _BOMB:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            info = zipfile.ZipInfo("bomb.bin", date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                zeros = b"\0" * (1 << 20)
                for _ in range(300):
                    f.write(zeros)
        _BOMB.append(buf.getvalue())
    return _BOMB[0]


def _package(kind, flags):
    if kind == "prog":
        if flags.get("prog") == "small":
            return _filler("small", 8192)
        return _zip([("app.bin", _filler("prog", 20000), _REG)])
    mode = flags.get("upd", "good")
    if mode == "bomb":
        return _bomb()
    pad = ("upd.dat", _filler("upd", 16000), _REG)
    if mode == "dotdot":
        return _zip([("ok.txt", b"ok\n", _REG), pad, ("../escape.txt", b"escaped\n", _REG)])
    if mode == "abs":
        return _zip([("ok.txt", b"ok\n", _REG), pad,
                     ("/qarvelo-abs-escape.txt", b"escaped\n", _REG)])
    if mode == "link":
        return _zip([("ok.txt", b"ok\n", _REG), pad, ("evil-link", b"../escape-link", _LINK)])
    return _zip([("updater/readme.txt", b"updater package\n", _REG), pad])


class _Signer:
    def __init__(self, key_path):
        self.key_path = key_path
        self.lock = threading.Lock()
        self.cache = {}

    def _ensure_key(self):
        if self.key_path:
            return
        d = tempfile.mkdtemp(prefix="sitesim-sign-")
        self.key_path = os.path.join(d, "private.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key_path],
                       check=True, capture_output=True)

    def public_key(self):
        with self.lock:
            self._ensure_key()
            der = subprocess.run(["openssl", "pkey", "-in", self.key_path, "-pubout",
                                  "-outform", "DER"], check=True, capture_output=True).stdout
            return base64.b64encode(der[-32:]).decode()

    def sign(self, data):
        with self.lock:
            self._ensure_key()
            digest = hashlib.sha256(data).digest()
            if digest not in self.cache:
                with tempfile.NamedTemporaryFile(delete=False) as f:
                    f.write(data)
                try:
                    sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                          self.key_path, "-in", f.name],
                                         check=True, capture_output=True).stdout
                finally:
                    os.unlink(f.name)
                self.cache[digest] = base64.b64encode(sig).decode() + "\n"
            return self.cache[digest]

# ---------------------------------------------------------------- routes


def statement(program, version, data):
    """What a package's signature covers (scripts/sign-package writes the same)."""
    return ("qarvelo-update-v1\n%s\n%s\n%d\n%s" % (program, version, len(data),
                                                     hashlib.sha256(data).hexdigest())).encode()


def _offered_version(kind, flags):
    return flags.get("ver" if kind == "prog" else "uver") or "9.0.0"


def _parse_flags(text):
    flags = {}
    if text in ("", "-"):
        return flags
    for part in text.split(","):
        k, _, v = part.partition("=")
        flags[k] = v
    return flags


def _text(body, status=200, delay=0.0, ctype="text/plain; charset=utf-8"):
    from sitesim import Response
    return Response(status, body, ctype, delay=delay)


def _config():
    # Read from the environment: the core's command line takes no module flags.
    return (os.environ.get("QARVELO_UPDATE_KEY") or DEFAULT_KEY,
            os.environ.get("QARVELO_SITESIM_SIGN_KEY", ""))


def register(sim):
    key, sign_key = _config()
    signer = _Signer(sign_key)
    holds = {}
    holds_lock = threading.Lock()

    def hold_event(name):
        with holds_lock:
            return holds.setdefault(name, threading.Event())

    def release(req, sim):
        name = req.path_only[len("/update-control/release/"):]
        hold_event(name).set()
        return _text("released")

    def pubkey(req, sim):
        return _text(signer.public_key())

    def host(req, sim):
        parts = req.path_only.split("/", 4)  # "", "u", NAME, FLAGS, rest
        if len(parts) < 5:
            return _text("not found", 404)
        name, flags, rest = parts[2], _parse_flags(parts[3]), parts[4]
        base = "http://127.0.0.1:%d/u/%s/%s/" % (sim.port, name, parts[3])
        if rest == "api/SoftApi/Login":
            return probe(name, flags)
        if rest == "api/SoftApi/UpDate":
            return update(req, flags, base, name)
        if rest in ("pkg/prog.zip", "pkg/upd.zip"):
            kind = rest[4:].split(".")[0]
            data = _package(kind, flags)
            if flags.get(kind) == "long":
                # No length announced: only counting what arrives can stop it.
                req.send_response(200)
                req.send_header("Content-Type", "application/zip")
                req.send_header("Connection", "close")
                req.end_headers()
                try:
                    req.wfile.write(data + _filler("long", 4 << 20))
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return None
            return _text(data, ctype="application/zip")
        if rest in ("pkg/prog.zip.sig", "pkg/upd.zip.sig"):
            kind = rest[4:].split(".")[0]
            mode = flags.get(kind, "")
            if mode == "unsigned":
                return _text("not found", 404)
            if mode == "junksig":
                return _text("not a signature\n")
            data = _package(kind, flags)
            if mode == "badsig":
                data = data + b"tampered"
            program = "qarvelo" if kind == "prog" else "updater"
            if mode == "otherprog":
                program = "updater"
            version = _offered_version(kind, flags)
            if mode == "relabel":
                version = "0.9.0"
            return _text(signer.sign(statement(program, version, data)))
        return _text("not found", 404)

    def probe(name, flags):
        mode = flags.get("probe", "ok")
        delay = float(flags.get("delay", "0") or 0)
        if mode == "hold":
            hold_event(name).wait(120)
        bodies = {"ok": '"OK"', "hold": '"OK"', "plain": "OK", "lower": '"ok"',
                  "nl": '"OK"\r\n', "blank": '   "OK"', "err": '"OK"'}
        return _text(bodies.get(mode, '"OK"'), 500 if mode == "err" else 200, delay)

    def update(req, flags, base, name):
        rp = "".join(req.query.get("Rp", [""]))
        try:
            request = des_decrypt_hex(rp, key)
        except ValueError:
            return _text("bad request", 400)
        kind, _, _version = request.partition("|")
        if kind == "3":
            mode, pkg = flags.get("prog", "none"), "prog"
        elif kind == "4":
            mode, pkg = flags.get("upd", "none"), "upd"
        else:
            return _text("bad request", 400)
        if mode == "hold":
            hold_event(name).wait(120)
        if mode == "nothex":
            return _text("this is not hex")
        if mode == "notjson":
            return _text(des_encrypt_hex("hello", key))
        if mode == "none":
            reply = {"code": 0}
        else:
            data = _package(pkg, flags)
            crc = zlib.crc32(data) & 0xFFFFFFFF
            reply = {"code": "1" if mode == "codestr" else 1,
                     "data": base + "pkg/%s.zip" % pkg,
                     "crc": "" if mode == "nocrc" else str((crc + 1) & 0xFFFFFFFF
                                                           if mode == "badcrc" else crc),
                     "version": _offered_version(pkg, flags),
                     "size": (210 << 20) if mode == "huge" else len(data)}
            if mode == "nosize":
                del reply["size"]
        return _text(des_encrypt_hex(json.dumps(reply), key))

    sim.route_prefix("GET", "/u/", host)
    sim.route_prefix("GET", "/update-control/release/", release)
    sim.route("GET", "/update-control/pubkey", pubkey)


if __name__ == "__main__":
    # Cipher check for tests: "enc KEY TEXT" prints the hex form, "dec KEY HEX" the text.
    if len(sys.argv) == 4 and sys.argv[1] == "enc":
        print(des_encrypt_hex(sys.argv[3], sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "dec":
        print(des_decrypt_hex(sys.argv[3], sys.argv[2]))
    else:
        sys.exit("usage: site_update.py enc KEY TEXT | dec KEY HEX")
