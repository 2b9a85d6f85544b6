"""The local Zovra Core's state: the folder that keeps it across restarts and the model that
holds it in memory behind one lock.

    state.json       devices, sessions, pending codes, accounts, settings
    spaces/<id>.json one file per space: name, members, sequence number, files
    nonces.log       "ts nonce" lines of used nonces, appended; rewritten when long
    advances.jsonl   every advance report received, one JSON line each
    control.token    this run's control token (see control.py)

Files are written whole (temporary file, fsync, rename), except the two appended logs.
"""

import json
import os
import secrets
import threading
import time

from .common import (DEFAULT_SETTINGS, NONCE_KEEP, NONCE_RE, SPACE_ID_RE, TS_RE, CallError,
                     json_bytes)

def write_whole(path, data):
    write_whole_chunks(path, (data,))


def write_whole_chunks(path, chunks):
    tmp = f"{path}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        with os.fdopen(fd, "wb") as f:
            for chunk in chunks:
                f.write(chunk)
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    os.replace(tmp, path)


def empty_state():
    return {"format": 1, "settings": dict(DEFAULT_SETTINGS), "devices": {}, "sessions": {},
            "email_codes": {}, "google_codes": {}, "accounts": {}}


class StateFolder:
    def __init__(self, folder):
        self.folder = folder
        self.spaces_folder = os.path.join(folder, "spaces")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.makedirs(self.spaces_folder, mode=0o700, exist_ok=True)
        self.state_path = os.path.join(folder, "state.json")
        self.nonce_path = os.path.join(folder, "nonces.log")
        self.advance_path = os.path.join(folder, "advances.jsonl")
        self.nonce_lines = 0
        # space id -> {path: (snapshot of the file's entry, its encoded bytes)}: a push changes one
        # file, and encoding a space of hundreds of MB again for it took longer than a client waits.
        self.encoded_files = {}

    def load(self):
        state = empty_state()
        if os.path.exists(self.state_path):
            with open(self.state_path, "rb") as f:
                loaded = json.loads(f.read().decode("utf-8"))
            if not isinstance(loaded, dict) or loaded.get("format") != 1:
                raise ValueError(f"{self.state_path} is not a state file of this program")
            state.update(loaded)
            state["settings"] = {**DEFAULT_SETTINGS, **state.get("settings", {})}
        spaces = {}
        for name in sorted(os.listdir(self.spaces_folder)):
            space_id = name[:-5]
            if name.endswith(".json") and SPACE_ID_RE.fullmatch(space_id):
                with open(os.path.join(self.spaces_folder, name), "rb") as f:
                    spaces[space_id] = json.loads(f.read().decode("utf-8"))
        return state, spaces

    def load_nonces(self, now):
        nonces = {}
        if os.path.exists(self.nonce_path):
            with open(self.nonce_path, "r", encoding="ascii", errors="replace") as f:
                for line in f:
                    parts = line.split()
                    if (len(parts) == 2 and NONCE_RE.fullmatch(parts[1])
                            and TS_RE.fullmatch(parts[0]) and float(parts[0]) > now - NONCE_KEEP):
                        nonces[parts[1]] = float(parts[0])
        self.rewrite_nonces(nonces)
        return nonces

    def save_state(self, state):
        write_whole(self.state_path, json_bytes(state))

    def save_space(self, space_id, space):
        write_whole_chunks(os.path.join(self.spaces_folder, space_id + ".json"),
                           self.space_chunks(space_id, space))

    def space_chunks(self, space_id, space):
        """The bytes of json_bytes(space), in pieces, each file's entry encoded once while it
        stays the same."""
        files = space.get("files")
        if not isinstance(files, dict):
            return [json_bytes(space)]
        before, now = self.encoded_files.get(space_id, {}), {}
        chunks = []
        for key, value in space.items():
            chunks.append(b"," if chunks else b"{")
            chunks.append(json_bytes(key) + b":")
            if key != "files":
                chunks.append(json_bytes(value))
                continue
            for n, (path, entry) in enumerate(files.items()):
                kept = before.get(path)
                # A shallow snapshot: entries are changed in place too, and equal texts compare
                # by identity first, so the check costs nothing for an unchanged file.
                if kept is None or kept[0] != entry:
                    kept = (dict(entry) if isinstance(entry, dict) else entry, json_bytes(entry))
                now[path] = kept
                chunks.append((b"," if n else b"{") + json_bytes(path) + b":" + kept[1])
            chunks.append(b"}" if files else b"{}")
        chunks.append(b"}" if chunks else b"{}")
        self.encoded_files[space_id] = now
        return chunks

    def load_space(self, space_id):
        path = os.path.join(self.spaces_folder, space_id + ".json")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def add_nonce(self, ts, nonce):
        with open(self.nonce_path, "a", encoding="ascii") as f:
            f.write(f"{ts} {nonce}\n")
        self.nonce_lines += 1

    def rewrite_nonces(self, nonces):
        text = "".join(f"{ts:.6f} {n}\n" for n, ts in nonces.items())
        write_whole(self.nonce_path, text.encode("ascii"))
        self.nonce_lines = len(nonces)

    def add_advance(self, record):
        with open(self.advance_path, "ab") as f:
            f.write(json_bytes(record) + b"\n")

    def wipe(self):
        for name in os.listdir(self.spaces_folder):
            if name.endswith(".json"):
                os.unlink(os.path.join(self.spaces_folder, name))
        for path in (self.advance_path,):
            if os.path.exists(path):
                os.unlink(path)
        self.rewrite_nonces({})


# One Model holds everything behind one lock; every handler takes it, except check and compile,
# which only read their request. Presence lives in memory only.

class Model:
    def __init__(self, folder, say=None):
        self.store = StateFolder(folder)
        self.lock = threading.RLock()
        self.say = say or (lambda text: None)
        self.state, self.spaces = self.store.load()
        self.nonces = self.store.load_nonces(time.time())
        self.presence = {}   # (space id, email) -> (time of the last pull, file it named)
        self.last_seen = {}  # email -> time of the last accepted signed call

    # Persistence -------------------------------------------------------------------------

    def save(self):
        try:
            self.store.save_state(self.state)
        except OSError as e:
            # Disk is the truth: drop what couldn't be written, so no reply claims it.
            self.state, _ = self.store.load()
            raise CallError(500, f"The local Zovra Core couldn't save its state: {e.strerror}")

    def save_space(self, space_id):
        try:
            self.store.save_space(space_id, self.spaces[space_id])
        except OSError as e:
            old = self.store.load_space(space_id)
            if old is None:
                self.spaces.pop(space_id, None)
            else:
                self.spaces[space_id] = old
            raise CallError(500, f"The local Zovra Core couldn't save the space: {e.strerror}")

    def account(self, email):
        return self.state["accounts"].setdefault(email, {"advances": 0, "adopted": []})

    def new_device(self, email, name):
        device_id = "dev-" + secrets.token_hex(8)
        secret = secrets.token_hex(32)
        self.state["devices"][device_id] = {"secret": secret, "email": email, "name": name,
                                            "created": time.time()}
        self.account(email)
        self.save()
        return {"device_id": device_id, "device_secret": secret, "email": email}

    def device_email(self, device_id):
        with self.lock:
            device = self.state["devices"].get(device_id)
            return device["email"] if device else ""
