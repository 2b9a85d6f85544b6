#!/usr/bin/env python3
"""The ownership check on a small source tree: the owner's writes and starts and writes of shared
keys pass; a write into another module's keys, or a start of its job, fails and is named, in each
form a write or start takes; so does a key, job, phase or dialog kind written out as a literal."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import check_owners  # noqa: E402

TREE = {
    "core.h": """\
        inline constexpr std::string_view kPipelinePhase = "phase";
        inline constexpr std::string_view kCoreStatus = "core.status";  // the last reply's status
        inline constexpr std::string_view kLastErrorsPrefix = "ac.lasterr:";  // + proj
        inline constexpr std::string_view kHere = "here";  // shared: written by every module
        """,
    "core_jobs.h": """\
        inline constexpr std::string_view kCompileJob = "compile";  // core: Preview's compile
        """,
    "main.h": """\
        inline constexpr std::string_view kView = "view";
        inline constexpr std::string_view kAdvancesPhase = "adv.phase";
        inline constexpr std::string_view kAdvancesAsking = "asking";
        inline constexpr std::string_view kDraftPrefix = "draft:";
        inline constexpr std::string_view kScratchPrefix = "ac.";  // covers core's keys
        """,
    "main_view.h": """\
        inline constexpr std::string_view kDialogKind = "dialog";
        inline constexpr std::string_view kTrashDialog = "trash";
        """,
    "core_pipeline.cpp": """\
        core_post_job(kCompileJob, "/v1/compile", body);
        state_set(kPipelinePhase, kPipelineChecking);
        state_set(concat(kLastErrorsPrefix, proj), "");
        state_forget_prefix(kLastErrorsPrefix);
        """,
    "main.cpp": """\
        state_set(kHere, "1");
        state_copy(kView, kCoreStatus);
        if (state_get(kPipelinePhase).empty()) set_core_status(200);
        """,
}
BASE_LINES = 3  # main.cpp's lines before a planted one

# (what it shows, planted source, its line that is named, what the message says)
PLANTED = [
    ("a write", 'state_set(kCoreStatus, "200");', 1, "writes kCoreStatus, a key of core"),
    ("a write under a condition", '  if (ok) state_set(kPipelinePhase, "");', 1, "writes kPipelinePhase"),
    ("a key family", "state_set(concat(kLastErrorsPrefix, proj), text);", 1, "writes kLastErrorsPrefix"),
    ("a shared text", "state_set_shared(kCoreStatus, text);", 1, "writes kCoreStatus"),
    ("a copy into the key", "state_copy(kCoreStatus, kView);", 1, "writes kCoreStatus"),
    ("a splice", 'state_splice(kCoreStatus, text, 0, 0, "x");', 1, "writes kCoreStatus"),
    ("a forgotten prefix", "state_forget_prefix(kLastErrorsPrefix);", 1, "writes kLastErrorsPrefix"),
    ("an own prefix over core's keys", "state_forget_prefix(kScratchPrefix);", 1,
     "forgets kScratchPrefix, which covers kLastErrorsPrefix, a key of core"),
    ("a call over two lines", "state_set(\n    kCoreStatus, text);", 1, "writes kCoreStatus"),
    ("a space before the bracket", "state_set (kCoreStatus, text);", 1, "writes kCoreStatus"),
    ("qualified names", "zv::state_set(zv::kCoreStatus, text);", 1, "writes kCoreStatus"),
    ("a comment inside", "state_set(/* the status */ kCoreStatus, text);", 1, "writes kCoreStatus"),
    ("a macro's body", '#define SET_STATUS state_set(kCoreStatus, "1")', 1, "writes kCoreStatus"),
    ("a local", 'void f() {\n  auto k = zv::kCoreStatus;\n  state_set(k, "1");\n}', 3, "writes kCoreStatus"),
    ("a local key of a family", 'void f() {\n  const std::string key = concat(kLastErrorsPrefix, p);\n'
     '  state_set(key, "");\n}', 3, "writes kLastErrorsPrefix"),
    ("a local of a local", 'void f() {\n  auto a = kCoreStatus;\n  std::string_view b = a;\n'
     '  state_set(b, "");\n}', 4, "writes kCoreStatus"),
    ("a local whose text holds a brace", 'void f() {\n  const std::string key = concat(kLastErrorsPrefix, "{");\n'
     '  state_set(key, "");\n}', 3, "writes kLastErrorsPrefix"),
    ("a local in braces", 'void f() {\n  std::string_view key{kCoreStatus};\n  state_set(key, "");\n}', 3,
     "writes kCoreStatus"),
    ("a local set again", 'void f() {\n  auto k = kView;\n  k = kCoreStatus;\n  state_set(k, "");\n}', 4,
     "writes kCoreStatus"),
    ("either side of a choice", 'state_set(ok ? kHere : kCoreStatus, "1");', 1, "writes kCoreStatus"),
    ("a loop over keys", 'for (auto key : {kHere, kCoreStatus}) state_set(key, "");', 1, "writes kCoreStatus"),
    ("a loop's body", 'for (const auto key : {kCoreStatus}) {\n  state_set(key, "");\n}', 2, "writes kCoreStatus"),
    ("a job's start", 'core_post_job(kCompileJob, "/v1/compile", compiler_request(files, "linux"));', 1,
     "starts kCompileJob, a job of core"),
    ("a prepared job", 'core_post_prepared_job(kCompileJob, "/v1/compile", std::move(body));', 1,
     "starts kCompileJob"),
    ("a shell job", "start_shell_job(kCompileJob, home_dir(), args);", 1, "starts kCompileJob"),
    ("a job over two lines", "start_http_job(\n    zv::kCompileJob, request);", 1, "starts kCompileJob"),
    ("a job in a local", "void f() {\n  const auto job = kCompileJob;\n  start_http_job_with(job, request, done);\n}",
     3, "starts kCompileJob"),
    ("a bare key", 'state_get("adv.phase");', 1, "a bare key"),
    ("a bare key family", "if (state_is(concat(\"ac.status:\", proj), kOk)) return;", 1, "a bare key"),
    ("a bare job name", 'if (job_ready("adv")) read_advances();', 1, "a bare key"),
    ("a bare job taken", 'take_job_prepared_as<Advances>("adv");', 1, "a bare key"),
    ("a bare job started", 'core_post_job("ver", "/v1/version", "{}");', 1, "a bare key"),
    ("a bare dialog kind shown", 'show_dialog("invite");', 1, "a bare key"),
    ("a bare view with a prefix", 'show_view(u8"editor");', 1, "a bare key"),
    ("a bare key over two lines", 'state_get (\n    "adv.phase");', 1, "a bare key"),
    ("a bare key, raw", 'state_stamp(R"(adv.phase)");', 1, "a bare key"),
    ("a bare prefix forgotten", 'state_forget_prefix("ac.");', 1, "a bare key"),
    ("a bare key in a local", 'void f() {\n  const std::string_view key = "adv.phase";\n  state_get(key);\n}', 3,
     "a bare key"),
    ("a bare phase set", 'state_set(kAdvancesPhase, "asking");', 1, "a bare phase"),
    ("a bare dialog kind compared", 'if (state_is(kDialogKind, "trash")) return;', 1, "a bare phase"),
    ("a bare phase as the fallback", 'state_get_or(kAdvancesPhase, "asking");', 1, "a bare phase"),
    ("a bare phase compared", 'if (state_get(kAdvancesPhase) == "asking") return;', 1, "a bare phase"),
    ("a bare phase compared the other way", 'if ("asking" != zv::state_get(kAdvancesPhase)) return;', 1,
     "a bare phase"),
    ("a bare dialog kind chosen", 'state_set(kDialogKind, ok ? kTrashDialog : "invite");', 1, "a bare phase"),
    ("a phase key in a local", 'void f() {\n  auto phase = kAdvancesPhase;\n  state_set(phase, "asking");\n}', 3,
     "a bare phase"),
    ("a bare phase in a local", 'void f() {\n  const std::string_view asking = "asking";\n'
     '  state_set(kAdvancesPhase, asking);\n}', 3, "a bare phase"),
]

# Sources from main.cpp that break no rule.
CLEAN = [
    ("a shared key", 'state_set(kHere, "1");'),
    ("reads of core's keys", "state_get(kCoreStatus);\nstate_copy(kView, kCoreStatus);\n"
     "state_set(kView, state_get(kCoreStatus));"),
    ("the own phase", 'state_set(kAdvancesPhase, "");\nstate_set(kAdvancesPhase, kAdvancesAsking);\n'
     "if (state_get(kAdvancesPhase) == kAdvancesAsking) return;"),
    ("the own prefix", "state_forget_prefix(kDraftPrefix);"),
    ("a write in comments", '// state_set(kCoreStatus, "200");\n/* core_post_job(kCompileJob, "/v1", b);\n'
     'state_get("adv.phase"); */'),
    ("a write in texts", 'log_line("state_set(kCoreStatus, \\"1\\")");\n'
     'log_line(R"x(state_set(kCoreStatus, ")");)x");\nif (c == \'"\') state_set(kView, text);'),
    ("a local gone with its block", 'void f() {\n  auto k = kCoreStatus;\n  use(k);\n}\n'
     'void g(std::string_view k) { state_set(k, ""); }'),
    ("a local set to another key", 'void f() {\n  auto k = kCoreStatus;\n  k = kView;\n  state_set(k, "");\n}'),
    ("a value from a call's text", 'if (StrValue view = env_var("ZOVR_STUDIO_DEMO_VIEW"); !view.empty())\n'
     "  show_view(view);"),
    ("a key family's suffix", 'state_set(concat(kView, ":t"), "");'),
]


def write_tree(root, planted=""):
    os.makedirs(os.path.join(root, "studio"), exist_ok=True)
    for name, text in TREE.items():
        text = textwrap.dedent(text)
        if name == "main.cpp":
            text += planted + "\n"
        with open(os.path.join(root, "studio", name), "w", encoding="utf-8") as f:
            f.write(text)


class CheckOwners(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.addCleanup(self.root.cleanup)

    def messages(self, planted=""):
        write_tree(self.root.name, planted)
        return check_owners.check(self.root.name)

    def test_owners_writes_and_named_values_pass(self):
        self.assertEqual(self.messages(), [])
        for what, source in CLEAN:
            with self.subTest(what):
                self.assertEqual(self.messages(source), [], source)

    def test_each_planted_form_is_named(self):
        for what, source, line, says in PLANTED:
            with self.subTest(what):
                found = self.messages(source)
                at = f"studio/main.cpp:{BASE_LINES + line}: "
                self.assertTrue(any(m.startswith(at) and says in m for m in found),
                                f"{source!r}: wanted {at}... {says}, got {found}")

    def test_the_command_fails_with_the_messages(self):
        write_tree(self.root.name)
        clean = subprocess.run([sys.executable, os.path.join(HERE, "check_owners.py"), self.root.name],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual((clean.returncode, clean.stdout), (0, ""))
        write_tree(self.root.name, 'state_set(kCoreStatus, "200");')
        broken = subprocess.run([sys.executable, os.path.join(HERE, "check_owners.py"), self.root.name],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(broken.returncode, 1)
        self.assertIn("studio/main.cpp:4: writes kCoreStatus", broken.stdout)


if __name__ == "__main__":
    unittest.main()
