"""Co-Op spaces: /v1/space/create, invite, list, pull and push. Each space is kept in a file of
its own (spaces/<id>.json in the state folder). Shapes the Studio doesn't read are ours:
    /v1/space/create -> {"space", "name", "members"}
    /v1/space/invite -> {"ok": true, "members"}
    /v1/space/push   -> {"ok": true, "rev"} | {"ok": false, "conflict": true, "rev", "by",
                        "content" (null when the space's file is deleted)}
"""

import secrets
import time

from .common import (MAX_SHARED_FILE, ONLINE_WINDOW, CallError, normal_email, require_str,
                     require_whole)

CALLS = {
    "/v1/space/create": "call_space_create",
    "/v1/space/invite": "call_space_invite",
    "/v1/space/list": "call_space_list",
    "/v1/space/pull": "call_space_pull",
    "/v1/space/push": "call_space_push",
}


def safe_space_path(path):
    """A project-relative path the Studio itself could list: no "", "/" start, "." parts."""
    if not isinstance(path, str) or not path or path.startswith("/"):
        return False
    if len(path.encode("utf-8")) > 1024 or "\\" in path:
        return False
    if any(ord(c) < 32 or ord(c) == 127 for c in path):
        return False
    return all(part and not part.startswith(".") for part in path.split("/"))


class SpaceCalls:
    """Mixed into the local core's model; uses its lock, state and store."""

    def member_space(self, email, space_id):
        space = self.spaces.get(space_id) if isinstance(space_id, str) else None
        if space is None or email not in space["members"]:
            raise CallError(404, "There's no such space, or you're not in it.")
        return space

    def call_space_create(self, device, body):
        name = require_str(body, "name", 200).strip()
        if not name:
            raise CallError(400, "A space needs a name.")
        listed = body.get("members")
        if not isinstance(listed, list):
            raise CallError(400, 'The request needs "members" as a list of addresses.')
        email = self.device_email(device)
        members = [email]
        for item in listed:
            address = normal_email(item)
            if address is None:
                raise CallError(400, f"{str(item)[:100]} isn't a full email address.")
            if address not in members:
                members.append(address)
        with self.lock:
            space_id = "sp-" + secrets.token_hex(8)
            self.spaces[space_id] = {"name": name, "members": members, "created": time.time(),
                                     "seq": 0, "files": {}}
            self.save_space(space_id)
        return {"space": space_id, "name": name, "members": members}

    def call_space_invite(self, device, body):
        email = self.device_email(device)
        address = normal_email(body.get("email"))
        with self.lock:
            space = self.member_space(email, body.get("space"))
            if address is None:
                raise CallError(400, "Type their full email address.")
            if address not in space["members"]:
                space["members"].append(address)
                self.save_space(body["space"])
            return {"ok": True, "members": list(space["members"])}

    def call_space_list(self, device, _body):
        email = self.device_email(device)
        with self.lock:
            mine = sorted((s["created"], sid, s["name"]) for sid, s in self.spaces.items()
                          if email in s["members"])
            return {"spaces": [{"space": sid, "name": name} for _, sid, name in mine]}

    def call_space_pull(self, device, body):
        email = self.device_email(device)
        since = require_whole(body, "since")
        file = body.get("file", "")
        if not isinstance(file, str) or len(file) > 4096:
            raise CallError(400, 'The request needs "file" as a text.')
        with self.lock:
            space_id = body.get("space")
            space = self.member_space(email, space_id)
            now = time.time()
            self.presence[(space_id, email)] = (now, file)
            here = []
            for member in space["members"]:
                online = now - self.last_seen.get(member, 0.0) <= ONLINE_WINDOW
                seen = self.presence.get((space_id, member))
                where = seen[1] if seen and online and now - seen[0] <= ONLINE_WINDOW else ""
                here.append({"email": member, "online": online, "file": where})
            changed = []
            for path, f in sorted(space["files"].items(), key=lambda item: item[1]["seq"]):
                if f["seq"] > since:
                    change = {"path": path, "rev": f["rev"], "by": f["by"],
                              "deleted": f["deleted"]}
                    if not f["deleted"]:
                        change["content"] = f["content"]
                    changed.append(change)
            return {"here": here, "members": list(space["members"]), "changed": changed,
                    "seq": space["seq"]}

    def call_space_push(self, device, body):
        email = self.device_email(device)
        path = body.get("path")
        if not safe_space_path(path):
            raise CallError(400, "This path can't be shared: it must be a plain path inside "
                                 "the project.")
        base = require_whole(body, "base_rev")
        deleted = body.get("deleted") is True
        content = body.get("content")
        if deleted == ("content" in body) or (not deleted and not isinstance(content, str)):
            raise CallError(400, 'A push carries either "content" as a text or "deleted": true.')
        if not deleted and len(content.encode("utf-8")) > MAX_SHARED_FILE:
            raise CallError(413, "This file is too big to share (over 8 MB).")
        with self.lock:
            space_id = body.get("space")
            space = self.member_space(email, space_id)
            entry = space["files"].get(path)
            current = entry["rev"] if entry else 0
            same = entry is not None and (entry["deleted"] if deleted else
                                          not entry["deleted"] and entry["content"] == content)
            if same or (entry is None and deleted):
                return {"ok": True, "rev": current}  # nothing new: no revision, no conflict
            if entry is not None and base != current:
                return {"ok": False, "conflict": True, "rev": current, "by": entry["by"],
                        "content": None if entry["deleted"] else entry["content"]}
            space["seq"] += 1
            space["files"][path] = {"rev": current + 1, "seq": space["seq"], "by": email,
                                    "deleted": deleted, "content": "" if deleted else content}
            self.save_space(space_id)
            return {"ok": True, "rev": current + 1}
