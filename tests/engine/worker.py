"""Stand-in for the local translation engine, for the native tests.

Started as the real engine is, it records how it was started (arguments, working folder, open
descriptors, process ids) and the exact bytes it received, beside itself, then answers as the
file "mode" beside it says (no file: a normal answer). A normal answer keeps the numbers, the
units and the terms to preserve as they are and renders every other word in Arabic letters,
always the same way for the same input.
"""

import json
import os
import re
import subprocess
import sys
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))


def here(name):
    return os.path.join(HERE, name)


def write_atomically(name, data):
    tmp = here(name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, here(name))


def open_descriptors():
    fds = {}
    for entry in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + entry)
        except OSError:
            continue  # the descriptor of the listing itself, already closed
        if not target.startswith("/proc/"):
            fds[entry] = target
    return fds


def record(received, **extra):
    if received is not None:
        write_atomically("received.bin", received)
    info = {
        "argv": sys.orig_argv,
        "cwd": os.getcwd(),
        "fds": open_descriptors(),
        "pid": os.getpid(),
        "pgid": os.getpgid(0),
    }
    info.update(extra)
    write_atomically("record.json", json.dumps(info).encode("utf-8"))


WORDS = {
    "comprimé": "قرص",
    "comprimés": "أقراص",
    "gélule": "كبسولة",
    "sachet": "كيس",
    "fois": "مرات",
    "par": "في",
    "jour": "اليوم",
    "jours": "أيام",
    "pendant": "لمدة",
    "matin": "صباحا",
    "soir": "مساء",
    "avant": "قبل",
    "après": "بعد",
    "repas": "الأكل",
}
UNITS = {"mg", "g", "ml", "µg", "mcg", "ui", "cp", "%", "mg/ml", "mg/kg", "gouttes"}
LETTERS = dict(zip("abcdefghijklmnopqrstuvwxyz", "ابكديفغهيجكلمنوبقرستوفوكيز"))
TOKEN = re.compile(r"\d+(?:[.,]\d+)*|[^\W\d_]+(?:/[^\W\d_]+)?|%|.", re.S)


def arabic_word(word):
    known = WORDS.get(word.lower())
    if known:
        return known
    plain = unicodedata.normalize("NFD", word.lower())
    return "".join(LETTERS.get(c, c) for c in plain if not unicodedata.combining(c))


def translate_piece(text):
    out = []
    for tok in TOKEN.findall(text):
        if tok[0].isdigit() or tok.lower() in UNITS or not tok[0].isalpha():
            out.append(tok)
        else:
            out.append(arabic_word(tok))
    return "".join(out)


def translate(text, preserve):
    terms = sorted({t for t in preserve if t}, key=len, reverse=True)
    if not terms:
        return translate_piece(text)
    parts = re.split("(" + "|".join(re.escape(t) for t in terms) + ")", text)
    return "".join(p if p in terms else translate_piece(p) for p in parts)


def start_detached(daemon):
    """Starts a process that leaves the engine's process group and session (setsid), either
    itself or, as a daemon does, through a second fork whose parent exits at once; answers its
    pid once it runs."""
    pidfile = here("detached.pid")
    if os.path.exists(pidfile):
        os.remove(pidfile)
    code = (
        "import os, sys, time\n"
        "os.setsid()\n"
        + ("if os.fork():\n    os._exit(0)\n" if daemon else "")
        + "open(sys.argv[1] + '.tmp', 'w').write(str(os.getpid()))\n"
        "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n"
        "time.sleep(3600)\n"
    )
    child = subprocess.Popen(
        [sys.executable, "-c", code, pidfile],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    if daemon:
        child.wait()
    for _ in range(3000):
        if os.path.exists(pidfile):
            break
        time.sleep(0.01)
    with open(pidfile, encoding="utf-8") as f:
        return int(f.read())


def reply_bytes(request):
    texts = request["texts"]
    preserve = request.get("preserve", [])
    reply = {
        "translations": [translate(t, preserve) for t in texts],
        "engine": "moteur-essai",
        "details": {"textes": len(texts), "termes": len(preserve)},
    }
    return json.dumps(reply, ensure_ascii=False).encode("utf-8")


def answer(data, code=0):
    sys.stdout.buffer.write(data)
    sys.stdout.flush()
    sys.exit(code)


def main():
    try:
        with open(here("mode"), encoding="utf-8") as f:
            mode = f.read().strip()
    except FileNotFoundError:
        mode = "ok"
    name, _, arg = mode.partition(":")

    if name == "close_stdin":
        # Goes away from the request before reading any of it.
        os.close(0)
        record(None)
        answer(b'{"translations":[],"engine":"moteur-essai"}')

    received = sys.stdin.buffer.read()
    request = json.loads(received.decode("utf-8"))

    if name == "hang_grandchild":
        # Leaves a process of its own holding the output open, and exits.
        child = subprocess.Popen(
            [sys.executable, "-c", "import time; time.sleep(3600)"], stdin=subprocess.DEVNULL
        )
        record(received, grandchild=child.pid)
        os._exit(0)

    if name in ("setsid", "daemon"):
        # Leaves a process of its own outside its group and session, then answers (or hangs).
        record(received, detached=start_detached(name == "daemon"))
        if arg == "hang":
            time.sleep(3600)
        answer(reply_bytes(request))

    record(received)

    if name == "hang":
        time.sleep(3600)
    if name == "slow":
        # Answers once the test lets it ("go" beside it), or after half a minute.
        for _ in range(3000):
            if os.path.exists(here("go")):
                break
            time.sleep(0.01)
        answer(reply_bytes(request))
    if name == "size":
        # A valid reply followed by blanks, exactly that many bytes in all.
        data = reply_bytes(request)
        answer(data + b" " * (int(arg) - len(data)))
    if name == "translations_bytes":
        # One translation per text, of that many bytes together (all in the first).
        n = len(request["texts"])
        first = "ب" * (int(arg) // 2) + "a" * (int(arg) % 2)
        reply = {"translations": [first] + [""] * (n - 1), "engine": "moteur-essai"}
        answer(json.dumps(reply, ensure_ascii=False).encode("utf-8"))
    if name == "exit1":
        answer(reply_bytes(request), 1)
    if name == "wrong_count":
        reply = json.loads(reply_bytes(request))
        reply["translations"].pop()
        answer(json.dumps(reply, ensure_ascii=False).encode("utf-8"))
    if name == "number":
        reply = json.loads(reply_bytes(request))
        reply["translations"][-1] = 42
        answer(json.dumps(reply, ensure_ascii=False).encode("utf-8"))
    if name == "nested":
        # A valid reply whose extra member makes the whole reply that many levels deep.
        reply = reply_bytes(request)[:-1]
        depth = int(arg) - 1
        answer(reply + b',"profondeur":' + b"[" * depth + b"]" * depth + b"}")
    if name == "nul":
        # A valid reply, a NUL byte, and text that would not parse.
        answer(reply_bytes(request) + b"\0 pas du JSON")
    if name == "plain":
        answer("traduction : قرص واحد".encode("utf-8"))
    answer(reply_bytes(request))


main()
