"""tests/tools/test_ai_apis_local.py — the local stand-ins of the two AI services, driven over
HTTP: both reply shapes, their refusals, the keys they accept, queued replies and the request
log that keeps keys only as digests. Each server runs on 127.0.0.1 with a port it picks.
"""

import hashlib
import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from local_core import AI_APIS_PROGRAM, TOKEN_HEADER, LocalZovraCore  # noqa: E402

CLAUDE = {"x-api-key": "k1", "anthropic-version": "2023-06-01"}
GPT = {"Authorization": "Bearer k2"}
TURN = {"messages": [{"role": "user", "content": "hi"}]}


class AiApisLocal(unittest.TestCase):
    def setUp(self):
        self.apis = LocalZovraCore(program=AI_APIS_PROGRAM)
        self.addCleanup(self.apis.close)

    def post(self, path, value, headers):
        return self.apis.post(path, value, {"Content-Type": "application/json", **headers})

    def test_unscripted_answers_in_each_shape(self):
        status, reply = self.post("/v1/messages", TURN, CLAUDE)
        self.assertEqual(status, 200)
        self.assertEqual((reply["type"], reply["role"], reply["stop_reason"]), ("message", "assistant", "end_turn"))
        self.assertEqual(reply["content"][0]["type"], "text")
        self.assertIn("```zv\nfn main():\n    print(", reply["content"][0]["text"])
        status, reply = self.post("/v1/chat/completions", TURN, GPT)
        self.assertEqual(status, 200)
        choice = reply["choices"][0]
        self.assertEqual((choice["index"], choice["message"]["role"], choice["finish_reason"]), (0, "assistant", "stop"))
        self.assertIn("```zv\n", choice["message"]["content"])

    def test_refusals(self):
        cases = [
            ("/v1/messages", TURN, {"anthropic-version": "2023-06-01"}, 401, "authentication_error"),
            ("/v1/messages", TURN, {"x-api-key": "", "anthropic-version": "2023-06-01"}, 401, "authentication_error"),
            ("/v1/messages", TURN, {"x-api-key": "k1"}, 400, "invalid_request_error"),
            ("/v1/messages", b"{not json", CLAUDE, 400, "invalid_request_error"),
            ("/v1/messages", {"messages": [{"role": "user", "content": "q"}, {"role": "assistant", "content": ""}]},
             CLAUDE, 400, "invalid_request_error"),
            ("/v1/chat/completions", TURN, {}, 401, None),
            ("/v1/chat/completions", TURN, {"Authorization": "Basic k2"}, 401, None),
            ("/v1/chat/completions", b"[]", GPT, 400, None),
        ]
        for path, body, headers, status, kind in cases:
            with self.subTest(path=path, headers=headers, body=body):
                got, reply = self.post(path, body, headers)
                self.assertEqual(got, status)
                self.assertIsInstance(reply["error"]["message"], str)
                if kind:
                    self.assertEqual((reply["type"], reply["error"]["type"]), ("error", kind))

    def test_blank_text_is_refused_with_the_apis_body(self):
        for blank in (" ", "\n\n", " \n \n"):
            for role in ("user", "assistant"):
                turns = [{"role": "user", "content": "q"}, {"role": "assistant", "content": "a"}]
                turns[0 if role == "user" else 1]["content"] = blank
                with self.subTest(blank=blank, role=role):
                    self.assertEqual(self.post("/v1/messages", {"messages": turns}, CLAUDE), (400, {
                        "type": "error", "error": {
                            "type": "invalid_request_error",
                            "message": "messages: text content blocks must contain non-whitespace text"}}))
        turns = [{"role": "user", "content": " q\n"}, {"role": "assistant", "content": "\na "}]
        self.assertEqual(self.post("/v1/messages", {"messages": turns}, CLAUDE)[0], 200)

    def test_accepted_keys_and_reset(self):
        self.apis.control("keys", {"keys": ["good"]})
        self.assertEqual(self.post("/v1/messages", TURN, {**CLAUDE, "x-api-key": "k1"})[0], 401)
        self.assertEqual(self.post("/v1/messages", TURN, {**CLAUDE, "x-api-key": "good"})[0], 200)
        self.assertEqual(self.post("/v1/chat/completions", TURN, {"Authorization": "Bearer good"})[0], 200)
        self.apis.control("reset")
        self.assertEqual(self.apis.control("log")["entries"], [])
        self.assertEqual(self.post("/v1/messages", TURN, CLAUDE)[0], 200)

    def test_queued_replies_and_the_log(self):
        self.apis.control("fault", {"path": "/v1/messages", "status": 529, "body": {"error": {"message": "busy"}}})
        self.apis.control("fault", {"path": "/v1/messages", "status": 200, "body": "plain text"})
        self.assertEqual(self.post("/v1/messages", TURN, CLAUDE), (529, {"error": {"message": "busy"}}))
        self.assertEqual(self.apis.request("POST", "/v1/messages", b"{}", CLAUDE)[:2], (200, b"plain text"))
        self.assertEqual(self.post("/v1/messages", TURN, CLAUDE)[0], 200)  # the queue is used up
        entries = self.apis.control("log")["entries"]
        self.assertEqual([e["status"] for e in entries], [529, 200, 200])
        digest = hashlib.sha256(b"k1").hexdigest()
        for entry in entries:
            self.assertEqual(entry["key_sha256"], digest)
            self.assertIn(["x-api-key", "sha256:" + digest], entry["headers"])
            self.assertNotIn('"k1"', json.dumps(entry))
        self.assertEqual(json.loads(entries[2]["body"]), TURN)

    def test_control_needs_the_token_and_post(self):
        self.assertEqual(self.apis.post("/_control/log", {}, {})[0], 403)
        self.assertEqual(self.apis.post("/_control/log", {}, {TOKEN_HEADER: "wrong"})[0], 403)
        self.assertEqual(self.apis.request("GET", "/_control/log", b"", {TOKEN_HEADER: self.apis.token})[0], 405)


if __name__ == "__main__":
    unittest.main()
