#!/usr/bin/python3
"""tools/zovra_core_local.py — a local Zovra Core for development and tests.

Speaks every call the Studio makes of the service (session, sign-in by e-mail code and by Google
code exchange, check, autocheck, compile, guide, advance, advances, version and the space calls),
checks every signed call as the real service does, and keeps its state in a folder it is given,
so a restart loses nothing. Its compiler is a stand-in: it checks brackets and strings, and it
translates a small part of Zovra (the body of `fn main():`) into a /bin/sh + awk program;
anything it can't translate comes back as a problem message. Python 3 standard library only;
it listens on 127.0.0.1 only.

    /usr/bin/python3 tools/zovra_core_local.py --state DIR [--port N]

The first line on standard output is "zovra-core-local listening on http://127.0.0.1:PORT".
E-mail sign-in codes are printed on standard output too; diagnostics go to standard error.

Sections (search for "[SECTION]"):
  Settings and small helpers
  Stand-in compiler: lexical check
  Stand-in compiler: translation to awk
  Language guide
  State folder
  Model
  Service calls
  Control interface
  HTTP server and main

Request flow: handler reads the body -> queued fault for the path? -> control, unsigned or
signed call -> signed calls: token, time stamp, signature, nonce -> call handler under the model
lock (compiles run outside it) -> JSON reply -> request log.
"""

import argparse
import base64
import hashlib
import hmac
import html
import http.server
import json
import os
import re
import secrets
import signal
import socket
import socketserver
import sys
import threading
import time
import unicodedata
import urllib.parse

# [SECTION] Settings and small helpers

SIGNATURE_WINDOW = 300.0        # seconds a signed time stamp may differ from the clock
NONCE_KEEP = SIGNATURE_WINDOW + 60.0  # seconds a used nonce is remembered past its time stamp
TOKEN_LIFETIME = 3600.0         # seconds a session token lives (settable through the control)
EMAIL_CODE_LIFETIME = 600.0     # seconds an e-mailed code stays valid
EMAIL_CODE_TRIES = 5            # wrong codes before a code is void
GOOGLE_CODE_LIFETIME = 600.0    # seconds a stand-in Google code stays valid
ONLINE_WINDOW = 20.0            # seconds since the last signed call that still count as online
MAX_BODY = 64 * 1024 * 1024     # bytes of request body accepted
MAX_SHARED_FILE = 8 * 1024 * 1024  # bytes of one file pushed into a space
MAX_LOG = 2000                  # request-log entries kept
MAX_LOGGED_BODY = 256 * 1024    # bytes of a request body kept in the log
MAX_FAULT_DELAY = 60.0          # seconds a queued fault may hold a request
NONCE_LOG_COMPACT = 20000       # nonce-log lines written before it is rewritten
IDLE_CONNECTION_TIMEOUT = 60    # seconds a kept-alive connection may sit idle

DEFAULT_SETTINGS = {
    "zovr_version": "0.1.0-local",  # language version reported by /v1/version
    "studio_version": "0.4.10",     # latest Studio version reported by /v1/version
    "token_lifetime": TOKEN_LIFETIME,
}

UNSIGNED_CALLS = ("/v1/session", "/v1/auth/email/start", "/v1/auth/email/verify",
                  "/v1/auth/google")

TS_RE = re.compile(r"^[0-9]{1,12}\.[0-9]{6}$")
NONCE_RE = re.compile(r"^[0-9a-f]{24}$")
SIG_RE = re.compile(r"^[0-9a-f]{64}$")
SPACE_ID_RE = re.compile(r"^sp-[0-9a-f]{16}$")
CHALLENGE_RE = re.compile(r"^[A-Za-z0-9_-]{43}$")
VERIFIER_RE = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")


class CallError(Exception):
    """A refused call: the HTTP status and the "error" text of the reply."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def pkce_challenge(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def request_signature(secret_hex, path, ts, nonce, body):
    message = "|".join((path, ts, nonce, sha256_hex(body))).encode("utf-8")
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def session_signature(secret_hex, device_id, ts, nonce):
    message = "|".join(("session", device_id, ts, nonce)).encode("utf-8")
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def normal_email(value):
    """The trimmed, lower-cased address, or None when it is no plausible address."""
    if not isinstance(value, str):
        return None
    email = value.strip().lower()
    if "@" not in email or len(email) > 254:
        return None
    # The address is printed on our standard output; nothing in it may fake a line there or
    # turn the text around.
    if any(c.isspace() or unicodedata.category(c).startswith("C") for c in email):
        return None
    return email


def require_str(body, key, limit=None):
    value = body.get(key)
    if not isinstance(value, str):
        raise CallError(400, f'The request needs "{key}" as a text.')
    if limit is not None and len(value) > limit:
        raise CallError(400, f'"{key}" is too long.')
    return value


def require_whole(body, key):
    value = body.get(key)
    if type(value) is not int or value < 0:
        raise CallError(400, f'The request needs "{key}" as a whole number of 0 or more.')
    return value


def is_loopback(host):
    return host == "::1" or host.startswith("127.") or host == "::ffff:127.0.0.1"


def loopback_redirect(uri):
    """True for http://127.0.0.1:PORT/... style addresses, the only ones we send a browser to."""
    if not isinstance(uri, str) or len(uri) > 2048:
        return False
    try:
        parts = urllib.parse.urlsplit(uri)
        port = parts.port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname in ("127.0.0.1", "localhost", "::1")
            and port is not None and not parts.username and not parts.password)


def has_lone_surrogate(value):
    """JSON may spell characters that UTF-8 can't carry; such texts are refused whole."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return True
        return False
    if isinstance(value, dict):
        return any(has_lone_surrogate(k) or has_lone_surrogate(v) for k, v in value.items())
    if isinstance(value, list):
        return any(has_lone_surrogate(v) for v in value)
    return False


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def parse_json_object(raw):
    try:
        value = json.loads(raw.decode("utf-8"), parse_constant=_refuse_constant)
    except (UnicodeDecodeError, ValueError):
        raise CallError(400, "The request body isn't JSON.")
    if not isinstance(value, dict):
        raise CallError(400, "The request body must be a JSON object.")
    if has_lone_surrogate(value):
        raise CallError(400, "The request holds text that isn't valid Unicode.")
    return value


def json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


# [SECTION] Stand-in compiler: lexical check
#
# The same lexing the Studio's editor colours with: "#" starts a comment outside strings; a
# string runs from " to the next unescaped " on the same line; brackets are ( [ {.

BRACKET_PAIRS = {")": "(", "]": "[", "}": "{"}
MAX_MESSAGES = 50


LEXICAL_RE = re.compile(r'#[^\n]*|"(?:[^"\\\n]|\\[^\n])*(")?|[()\[\]{}]')


CLOSED_TEXT_RE = re.compile(r'#[^\n]*|"(?:[^"\\\n]|\\[^\n])*"')
NOT_BRACKET_RE = re.compile(r"[^()\[\]{}]+")


def lexically_sound(text):
    """Fast test for the common case: every string closed and every bracket matched."""
    rest = CLOSED_TEXT_RE.sub("", text)
    if '"' in rest:
        return False
    brackets = NOT_BRACKET_RE.sub("", rest)
    while brackets:
        shorter = brackets.replace("()", "").replace("[]", "").replace("{}", "")
        if shorter == brackets:
            return False
        brackets = shorter
    return True


def lexical_problems(path, text):
    if lexically_sound(text):
        return []

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    problems = []
    stack = []  # (bracket, position)
    for m in LEXICAL_RE.finditer(text):
        c = m.group()[0]
        if c == "#":
            continue
        if c == '"':
            if m.group(1) is None:
                problems.append(f'{path}:{line_of(m.start())}: this string never ends — add the '
                                f'closing " before the end of the line')
        elif c in "([{":
            stack.append((c, m.start()))
        else:
            want = BRACKET_PAIRS[c]
            if not stack:
                problems.append(f"{path}:{line_of(m.start())}: `{c}` closes nothing — there is "
                                f"no `{want}` before it")
            else:
                opened, at = stack.pop()
                if opened != want:
                    problems.append(f"{path}:{line_of(m.start())}: `{c}` doesn't match the "
                                    f"`{opened}` opened on line {line_of(at)}")
        if len(problems) > MAX_MESSAGES:
            break
    for opened, at in stack[:MAX_MESSAGES]:
        problems.append(f"{path}:{line_of(at)}: `{opened}` is never closed")
    return problems


def check_project(files, main):
    """The messages of a check: every source file's lexical problems, main file first."""
    problems = []
    if main not in files:
        problems.append(f"{main}: the project has no {main} — that's where a program starts")
    for path in sorted(files, key=lambda p: (p != main, p.encode("utf-8"))):
        problems.extend(lexical_problems(path, files[path]))
    if len(problems) > MAX_MESSAGES:
        left = len(problems) - MAX_MESSAGES
        problems = problems[:MAX_MESSAGES] + [f"… and {left} more"]
    return problems


# [SECTION] Stand-in compiler: translation to awk
#
# What it translates (the language guide below tells the same to the AI):
#   fn main():                       the one function; its body is the program
#   var NAME [: TYPE] = EXPR         a variable; let NAME = EXPR a constant
#   NAME = EXPR, NAME += -= *= /= %= EXPR
#   print(EXPR, ...)                 values separated by one blank, then a line feed
#   if / elif / else, while, [par] for NAME in A..B (B excluded), break, continue, return
#   int, float, bool and str values; + - * / % == != < <= > >= and or not; float() int()
#   str() rand()
# Types never mix silently: 1 + 2.0 is a problem, float(1) + 2.0 is not. Whole numbers are
# exact up to ±2^53 (awk keeps them as doubles); a stored whole number beyond that, and any
# division by zero, stop the program with "Zovra runtime error at main.zv:LINE: ...", exit 101.
# User text reaches the program only as octal escapes inside awk strings, so no text of a
# project can become shell or awk code.

MAX_INT = 2 ** 53 - 1
MAX_AWK_PROGRAM = 100 * 1024   # bytes: the program is one argument of exec (limit 128 KiB)
MAX_NESTING = 100              # brackets inside one expression
KNOWN_CALLS = ("print", "float", "int", "str", "rand")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "0": "\0"}
TWO_CHAR_OPS = ("..", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=", "->")
ONE_CHAR_OPS = "+-*/%<>=()[]{},:.@"
NUMBER_RE = re.compile(r"[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?")
UNSUPPORTED_WORDS = ("fn", "gpu", "use", "mut", "const", "struct", "export", "step", "in")
RESERVED_NAMES = frozenset(UNSUPPORTED_WORDS + (
    "var", "let", "if", "elif", "else", "while", "for", "par", "and", "or", "not", "true",
    "false", "break", "continue", "return", "int", "float", "bool", "str", "print"))


class CompileError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line
        self.message = message


class Token:
    __slots__ = ("kind", "text", "value", "line")

    def __init__(self, kind, text, line, value=None):
        self.kind = kind    # "name", "int", "float", "str", "op"
        self.text = text
        self.value = value
        self.line = line


def logical_lines(text):
    """[(line, indent, tokens)]: one entry per statement line; brackets continue a line."""
    lines = []
    tokens = None
    depth = []
    line = 1
    i = 0
    n = len(text)
    at_line_start = True
    while i < n:
        if at_line_start and not depth:
            j = i
            while j < n and text[j] == " ":
                j += 1
            k = j
            while k < n and text[k] in " \t\r":
                k += 1
            if k >= n:
                break
            if text[k] in "\n#":
                while k < n and text[k] != "\n":
                    k += 1
                i = k + 1
                line += 1
                continue
            if text[j] == "\t":
                raise CompileError(line, "indent with spaces; the stand-in compiler doesn't "
                                         "read tabs")
            tokens = []
            lines.append((line, j - i, tokens))
            i = j
            at_line_start = False
            continue
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = not depth
            continue
        if c in " \t\r":
            i += 1
            continue
        if c == "#":
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == '"':
            i = _read_string(text, i, line, tokens)
            continue
        if "0" <= c <= "9":
            m = NUMBER_RE.match(text, i)
            end = m.end()
            if end < n and (text[end].isalnum() or text[end] == "_"):
                while end < n and (text[end].isalnum() or text[end] in "_."):
                    end += 1
                raise CompileError(line, f"the stand-in compiler can't read the number "
                                         f"`{text[i:end]}`")
            kind = "float" if (m.group(1) or m.group(2)) else "int"
            tokens.append(Token(kind, m.group(0), line))
            i = end
            continue
        if c.isascii() and (c.isalpha() or c == "_"):
            j = i + 1
            while j < n and text[j].isascii() and (text[j].isalnum() or text[j] == "_"):
                j += 1
            tokens.append(Token("name", text[i:j], line))
            i = j
            continue
        two = text[i:i + 2]
        if two in TWO_CHAR_OPS:
            tokens.append(Token("op", two, line))
            i += 2
            continue
        if c in ONE_CHAR_OPS:
            if c in "([{":
                depth.append(c)
            elif c in ")]}":
                if not depth or depth[-1] != BRACKET_PAIRS[c]:
                    raise CompileError(line, f"`{c}` doesn't close an open bracket")
                depth.pop()
            tokens.append(Token("op", c, line))
            i += 1
            continue
        raise CompileError(line, f"the stand-in compiler can't read the character {c!r} here")
    if depth:
        raise CompileError(line, f"`{depth[-1]}` is never closed")
    return lines


def _read_string(text, i, line, tokens):
    out = []
    j = i + 1
    n = len(text)
    while True:
        if j >= n or text[j] == "\n":
            raise CompileError(line, 'this string never ends — add the closing " before the '
                                     'end of the line')
        c = text[j]
        if c == '"':
            break
        if c == "\\":
            nxt = text[j + 1] if j + 1 < n else ""
            if nxt not in ESCAPES:
                raise CompileError(line, f"the stand-in compiler doesn't know the escape "
                                         f"`\\{nxt}` (it knows \\n \\t \\r \\\\ \\\" \\0)")
            out.append(ESCAPES[nxt])
            j += 2
            continue
        out.append(c)
        j += 1
    tokens.append(Token("str", text[i:j + 1], line, "".join(out)))
    return j + 1


def awk_string(value):
    """An awk string constant of the UTF-8 bytes of value, every byte an octal escape."""
    return '"' + "".join("\\%03o" % b for b in value.encode("utf-8")) + '"'


class Cursor:
    def __init__(self, tokens, line):
        self.tokens = tokens
        self.pos = 0
        self.line = line

    def peek(self, offset=0):
        k = self.pos + offset
        return self.tokens[k] if k < len(self.tokens) else None

    def at(self, text, offset=0):
        t = self.peek(offset)
        return t is not None and t.kind in ("op", "name") and t.text == text

    def accept(self, text):
        if self.at(text):
            self.pos += 1
            return True
        return False

    def expect(self, text, what):
        if not self.accept(text):
            raise CompileError(self.here_line(), f"expected `{text}` {what}")

    def take(self):
        t = self.peek()
        if t is None:
            raise CompileError(self.line, "this line ends too early")
        self.pos += 1
        return t

    def done(self):
        return self.pos >= len(self.tokens)

    def here_line(self):
        t = self.peek()
        return t.line if t is not None else self.line

    def expect_end(self):
        if not self.done():
            raise CompileError(self.here_line(), f"the stand-in compiler can't translate "
                                                 f"`{self.peek().text}` here")


class Translator:
    def __init__(self, lines):
        self.lines = lines
        self.pos = 0
        self.out = []
        self.scopes = []
        self.names = 0
        self.loops = 0
        self.nesting = 0

    # Structure -----------------------------------------------------------------------------

    def translate(self):
        found = False
        while self.pos < len(self.lines):
            line, indent, tokens = self.lines[self.pos]
            if indent != 0:
                raise CompileError(line, "this line is indented, but no block opens before it")
            if self._is_main_header(tokens):
                if found:
                    raise CompileError(line, "there is a second `fn main():`")
                found = True
                self.pos += 1
                self.scopes.append({})
                self.block(0, line, 1)
                self.scopes.pop()
                continue
            raise CompileError(line, "the local stand-in compiler translates only `fn main():` "
                                     "and its body; it can't translate this line yet")
        if not found:
            raise CompileError(1, "there is no `fn main():` — that's where a program starts")
        return self.out

    @staticmethod
    def _is_main_header(tokens):
        return [t.text for t in tokens] == ["fn", "main", "(", ")", ":"]

    def block(self, parent_indent, header_line, level):
        if self.pos >= len(self.lines) or self.lines[self.pos][1] <= parent_indent:
            raise CompileError(header_line, "this block is empty — indent its lines below it")
        indent = self.lines[self.pos][1]
        while self.pos < len(self.lines):
            line, this_indent, tokens = self.lines[self.pos]
            if this_indent < indent:
                return
            if this_indent > indent:
                raise CompileError(line, "this line is indented more than the lines before it")
            self.pos += 1
            self.statement(Cursor(tokens, line), indent, level)

    def sub_block(self, cursor, indent, level):
        cursor.expect(":", "at the end of this line")
        if not cursor.done():
            raise CompileError(cursor.line, "put the block on the lines below, indented")
        self.scopes.append({})
        self.block(indent, cursor.line, level + 1)
        self.scopes.pop()

    def emit(self, level, text):
        self.out.append("  " * level + text)

    # Statements ----------------------------------------------------------------------------

    def statement(self, c, indent, level):
        first = c.peek()
        word = first.text if first.kind == "name" else None
        if word in ("var", "let"):
            c.take()
            self.declaration(c, level, mutable=(word == "var"))
        elif word == "if":
            self.if_chain(c, indent, level)
        elif word in ("elif", "else"):
            raise CompileError(c.line, f"`{word}` without an `if` before it")
        elif word == "while":
            c.take()
            cond = self.condition(c)
            self.emit(level, f"while ({cond}) {{")
            self.loops += 1
            self.sub_block(c, indent, level)
            self.loops -= 1
            self.emit(level, "}")
        elif word == "for" or (word == "par" and c.at("for", 1)):
            self.for_loop(c, indent, level)
        elif word in ("break", "continue"):
            c.take()
            c.expect_end()
            if not self.loops:
                raise CompileError(c.line, f"`{word}` outside a loop")
            self.emit(level, word)
        elif word == "return":
            c.take()
            if not c.done():
                raise CompileError(c.line, "`main` returns no value")
            self.emit(level, "exit 0")
        elif word == "print" and c.at("(", 1):
            self.print_call(c, level)
        elif word in UNSUPPORTED_WORDS:
            raise CompileError(c.line, f"the local stand-in compiler can't translate `{word}` "
                                       f"yet")
        elif word is not None and c.peek(1) is not None and c.peek(1).text in (
                "=", "+=", "-=", "*=", "/=", "%="):
            self.assignment(c, level)
        elif word is not None and c.at("(", 1):
            self.call_type(word, c.line)  # reports the unknown function
            raise CompileError(c.line, f"the value of `{word}(...)` is not used")
        else:
            raise CompileError(c.line, "the local stand-in compiler can't translate this line")

    def declaration(self, c, level, mutable):
        name_tok = c.take()
        if name_tok.kind != "name" or not self._plain_name(name_tok.text):
            raise CompileError(c.line, "expected a name after `var` or `let`")
        declared = None
        if c.accept(":"):
            type_tok = c.take()
            if type_tok.text not in ("int", "float", "bool", "str"):
                raise CompileError(c.line, f"the stand-in compiler knows the types int, float, "
                                           f"bool and str, not `{type_tok.text}`")
            declared = type_tok.text
        c.expect("=", f"after `{name_tok.text}`")
        code, kind = self.expression(c)
        c.expect_end()
        if declared is not None and declared != kind:
            raise CompileError(c.line, f"`{name_tok.text}` is declared {declared} but gets "
                                       f"a value of type {kind}")
        scope = self.scopes[-1]
        if name_tok.text in scope:
            raise CompileError(c.line, f"`{name_tok.text}` is already declared in this block "
                                       f"(line {scope[name_tok.text][3]})")
        awk_name = self.new_name(name_tok.text)
        self.emit(level, f"{awk_name} = {code}")
        if not code.isdigit():
            self.range_check(level, awk_name, kind, c.line)
        scope[name_tok.text] = (awk_name, kind, mutable, c.line)

    def assignment(self, c, level):
        name = c.take().text
        op = c.take().text
        awk_name, kind, mutable, _ = self.lookup(name, c.line)
        if not mutable:
            raise CompileError(c.line, f"`{name}` can't change — declare it with `var` to "
                                       f"change it")
        code, value_kind = self.expression(c)
        c.expect_end()
        if op != "=":
            code, value_kind = self.binary(op[0], (awk_name, kind), (code, value_kind), c.line)
        if value_kind != kind:
            raise CompileError(c.line, f"`{name}` is {kind} but gets a value of type "
                                       f"{value_kind}")
        self.emit(level, f"{awk_name} = {code}")
        self.range_check(level, awk_name, kind, c.line)

    def range_check(self, level, awk_name, kind, line):
        if kind == "int":
            self.emit(level, f"if ({awk_name} > {MAX_INT} || {awk_name} < -{MAX_INT}) "
                             f"zv_die({line}, \"whole number out of range\")")

    def if_chain(self, c, indent, level):
        c.take()
        self.emit(level, f"if ({self.condition(c)}) {{")
        self.sub_block(c, indent, level)
        while self.pos < len(self.lines):
            line, this_indent, tokens = self.lines[self.pos]
            if this_indent != indent or not tokens or tokens[0].text not in ("elif", "else"):
                break
            self.pos += 1
            nc = Cursor(tokens, line)
            if nc.take().text == "elif":
                self.emit(level, f"}} else if ({self.condition(nc)}) {{")
                self.sub_block(nc, indent, level)
            else:
                self.emit(level, "} else {")
                self.sub_block(nc, indent, level)
                break
        self.emit(level, "}")

    def for_loop(self, c, indent, level):
        if c.accept("par"):
            pass  # runs its iterations one after another here; the result is the same
        c.expect("for", "")
        name_tok = c.take()
        if name_tok.kind != "name" or not self._plain_name(name_tok.text):
            raise CompileError(c.line, "expected the loop variable's name after `for`")
        c.expect("in", f"after `{name_tok.text}`")
        start, start_kind = self.expression(c)
        c.expect("..", "between the range's two ends (for i in 0..10:)")
        end, end_kind = self.expression(c)
        if c.at("step"):
            raise CompileError(c.line, "the local stand-in compiler can't translate `step` yet")
        if start_kind != "int" or end_kind != "int":
            raise CompileError(c.line, "a range needs whole numbers at both ends")
        end_name = self.new_name("end")
        var = self.new_name(name_tok.text)
        self.emit(level, f"{end_name} = {end}")
        self.emit(level, f"for ({var} = {start}; {var} < {end_name}; {var}++) {{")
        self.loops += 1
        c.expect(":", "at the end of this line")
        if not c.done():
            raise CompileError(c.line, "put the block on the lines below, indented")
        self.scopes.append({name_tok.text: (var, "int", False, c.line)})
        self.block(indent, c.line, level + 1)
        self.scopes.pop()
        self.loops -= 1
        self.emit(level, "}")

    def print_call(self, c, level):
        c.take()
        args = self.arguments(c)
        c.expect_end()
        if not args:
            self.emit(level, 'printf "\\n"')
            return
        pieces = " \" \" ".join(self.as_text(code, kind, c.line) for code, kind in args)
        self.emit(level, f'printf "%s\\n", ({pieces})')

    # Expressions ---------------------------------------------------------------------------

    def condition(self, c):
        code, kind = self.expression(c)
        if kind != "bool":
            raise CompileError(c.line, f"a condition must be bool, not {kind}")
        return code

    def expression(self, c):
        if c.done():
            raise CompileError(c.line, "a value is missing here")
        return self.or_expr(c)

    def or_expr(self, c):
        left = self.and_expr(c)
        while c.accept("or"):
            right = self.and_expr(c)
            self.need_bools("or", left, right, c.line)
            left = (f"({left[0]} || {right[0]})", "bool")
        return left

    def and_expr(self, c):
        left = self.not_expr(c)
        while c.accept("and"):
            right = self.not_expr(c)
            self.need_bools("and", left, right, c.line)
            left = (f"({left[0]} && {right[0]})", "bool")
        return left

    def not_expr(self, c):
        if c.accept("not"):
            code, kind = self.not_expr(c)
            if kind != "bool":
                raise CompileError(c.line, f"`not` needs a bool, not {kind}")
            return (f"(!{code})", "bool")
        return self.comparison(c)

    def comparison(self, c):
        left = self.additive(c)
        t = c.peek()
        if t is not None and t.kind == "op" and t.text in ("==", "!=", "<", "<=", ">", ">="):
            c.take()
            right = self.additive(c)
            if left[1] != right[1]:
                raise CompileError(c.line, f"`{t.text}` compares values of one type, not "
                                           f"{left[1]} and {right[1]}")
            if t.text not in ("==", "!=") and left[1] not in ("int", "float"):
                raise CompileError(c.line, f"`{t.text}` compares numbers, not {left[1]}")
            nxt = c.peek()
            if nxt is not None and nxt.text in ("==", "!=", "<", "<=", ">", ">="):
                raise CompileError(c.line, "the stand-in compiler can't chain comparisons; "
                                           "join them with `and`")
            return (f"({left[0]} {t.text} {right[0]})", "bool")
        return left

    def additive(self, c):
        left = self.term(c)
        while c.peek() is not None and c.peek().kind == "op" and c.peek().text in "+-":
            op = c.take().text
            left = self.binary(op, left, self.term(c), c.line)
        return left

    def term(self, c):
        left = self.unary(c)
        while c.peek() is not None and c.peek().kind == "op" and c.peek().text in ("*", "/",
                                                                                     "%"):
            op = c.take().text
            left = self.binary(op, left, self.unary(c), c.line)
        return left

    def unary(self, c):
        if c.accept("-"):
            code, kind = self.unary(c)
            if kind not in ("int", "float"):
                raise CompileError(c.line, f"`-` needs a number, not {kind}")
            return (f"(-{code})", kind)
        return self.atom(c)

    def atom(self, c):
        t = c.take()
        if t.kind == "int":
            if int(t.text) > MAX_INT:
                raise CompileError(t.line, f"{t.text} is beyond the stand-in's whole numbers "
                                           f"(±2^53)")
            return (str(int(t.text)), "int")
        if t.kind == "float":
            return (f"({t.text})", "float")
        if t.kind == "str":
            return (awk_string(t.value), "str")
        if t.kind == "op":
            if t.text == "(":
                self.nesting += 1
                if self.nesting > MAX_NESTING:
                    raise CompileError(t.line, "too many brackets inside one another")
                inner = self.expression(c)
                c.expect(")", "to close the bracket")
                self.nesting -= 1
                return (f"({inner[0]})", inner[1])
            if t.text in "[{":
                raise CompileError(t.line, "the local stand-in compiler can't translate lists "
                                           "or maps yet")
            raise CompileError(t.line, f"a value is missing before `{t.text}`")
        if t.text in ("true", "false"):
            return ("1" if t.text == "true" else "0", "bool")
        if c.at("("):
            return self.call(t.text, c)
        if t.text in RESERVED_NAMES:
            raise CompileError(t.line, f"the stand-in compiler can't translate `{t.text}` here")
        awk_name, kind, _, _ = self.lookup(t.text, t.line)
        return (awk_name, kind)

    def call(self, name, c):
        self.call_type(name, c.line)
        args = self.arguments(c)
        if len(args) != 1:
            raise CompileError(c.line, f"`{name}` takes one value, not {len(args)}")
        code, kind = args[0]
        if name == "float":
            if kind not in ("int", "float"):
                raise CompileError(c.line, f"`float` needs a number, not {kind}")
            return (code, "float")
        if name == "int":
            if kind not in ("int", "float"):
                raise CompileError(c.line, f"`int` needs a number, not {kind}")
            return (code if kind == "int" else f"int({code})", "int")
        if name == "rand":
            if kind != "int":
                raise CompileError(c.line, f"`rand` needs a whole number, not {kind}")
            return (f"zv_rand({code})", "float")
        return (self.as_text(code, kind, c.line), "str")

    @staticmethod
    def call_type(name, line):
        if name == "print":
            raise CompileError(line, "`print` gives no value")
        if name not in KNOWN_CALLS:
            raise CompileError(line, f"the local stand-in compiler doesn't know the function "
                                     f"`{name}` (it knows {', '.join(KNOWN_CALLS)})")

    def arguments(self, c):
        c.expect("(", "")
        args = []
        if c.accept(")"):
            return args
        while True:
            self.nesting += 1
            if self.nesting > MAX_NESTING:
                raise CompileError(c.line, "too many brackets inside one another")
            args.append(self.expression(c))
            self.nesting -= 1
            if c.accept(")"):
                return args
            c.expect(",", "between two values")

    def binary(self, op, left, right, line):
        (lcode, lkind), (rcode, rkind) = left, right
        if lkind != rkind:
            raise CompileError(line, f"`{op}` needs two values of one type, not {lkind} and "
                                     f"{rkind} — convert one with float(...) or int(...)")
        if op == "+" and lkind == "str":
            return (f"({lcode} {rcode})", "str")
        if lkind not in ("int", "float"):
            raise CompileError(line, f"`{op}` needs numbers, not {lkind}")
        if op == "%" and lkind != "int":
            raise CompileError(line, "`%` needs whole numbers")
        if op == "/":
            helper = "zv_idiv" if lkind == "int" else "zv_fdiv"
            return (f"{helper}({lcode}, {rcode}, {line})", lkind)
        if op == "%":
            return (f"zv_imod({lcode}, {rcode}, {line})", "int")
        return (f"({lcode} {op} {rcode})", lkind)

    @staticmethod
    def need_bools(op, left, right, line):
        if left[1] != "bool" or right[1] != "bool":
            raise CompileError(line, f"`{op}` needs two bools, not {left[1]} and {right[1]}")

    @staticmethod
    def as_text(code, kind, line):
        if kind == "str":
            return code
        if kind == "bool":
            return f'({code} ? "true" : "false")'
        if kind == "int":
            return f"zv_istr({code}, {line})"
        return f"zv_fstr({code})"

    # Names ---------------------------------------------------------------------------------

    @staticmethod
    def _plain_name(name):
        return name not in RESERVED_NAMES and len(name) <= 64

    def new_name(self, name):
        self.names += 1
        return f"v_{name}_{self.names}"

    def lookup(self, name, line):
        for scope in reversed(self.scopes):
            if name in scope:
                return scope[name]
        raise CompileError(line, f"`{name}` isn't declared — declare it with `var` or `let`")


AWK_RUNTIME = r"""function zv_die(l, m) {
  printf "Zovra runtime error at %s:%d: %s\n", zv_file, l, m > "/dev/stderr"
  exit 101
}
function zv_istr(x, l) {
  if (x != x || x > MAXI || x < -MAXI) zv_die(l, "whole number out of range")
  if (x == 0) return "0"
  return sprintf("%.0f", x)
}
function zv_fstr(x,   s) {
  if (x != x) return "nan"
  if (x > 1.7976931348623157e308) return "inf"
  if (x < -1.7976931348623157e308) return "-inf"
  s = sprintf("%.15g", x)
  if (s + 0 != x) s = sprintf("%.16g", x)
  if (s + 0 != x) s = sprintf("%.17g", x)
  if (s !~ /[.e]/) s = s ".0"
  return s
}
function zv_idiv(a, b, l) { if (b == 0) zv_die(l, "division by zero"); return int(a / b) }
function zv_fdiv(a, b, l) { if (b == 0) zv_die(l, "division by zero"); return a / b }
function zv_imod(a, b, l) { if (b == 0) zv_die(l, "division by zero"); return a % b }
function zv_rand(n,   h) {
  h = sin(n * 12.9898 + 78.233) * 43758.5453
  h -= int(h)
  return h < 0 ? h + 1 : h
}
""".replace("MAXI", str(MAX_INT))


def translate_program(main, text):
    """The /bin/sh program for main's text; raises CompileError."""
    body = Translator(logical_lines(text)).translate()
    program = (AWK_RUNTIME + "BEGIN {\n  zv_file = " + awk_string(main) + "\n"
               + "\n".join("  " + line for line in body) + "\n  exit 0\n}\n")
    if len(program.encode("utf-8")) > MAX_AWK_PROGRAM:
        raise CompileError(1, "this program is too big for the local stand-in compiler")
    # Nothing of the project is in the program verbatim; a quote here is our own bug.
    if "'" in program:
        raise CompileError(1, "the local stand-in compiler made a program it can't quote")
    return ("#!/bin/sh\n"
            "# Built by the local Zovra Core's stand-in compiler: the program runs on awk.\n"
            "LC_ALL=C\nexport LC_ALL\n"
            "exec awk '\n" + program + "' </dev/null\n")


def compile_project(files, main):
    """The reply of /v1/compile: {"ok": true, "program": base64} or {"ok": false, "messages"}."""
    problems = check_project(files, main)
    if problems:
        return {"ok": False, "messages": "\n".join(problems)}
    try:
        script = translate_program(main, files[main])
    except CompileError as e:
        return {"ok": False, "messages": f"{main}:{e.line}: {e.message}"}
    return {"ok": True, "program": base64.b64encode(script.encode("utf-8")).decode("ascii")}


# [SECTION] Language guide

GUIDE = """# Zovra — the local Zovra Core's guide

This guide comes from the local Zovra Core, a stand-in for the real service. Its compiler
understands only a small part of Zovra; everything else is reported as a problem that says
"the local stand-in compiler can't translate …". Write programs inside that part:

```zv
# A comment runs to the end of the line.
fn main():
    var total = 0              # a variable (int)
    let name = "Zovra"         # a constant (str)
    var ratio: float = 0.5     # an optional type: int, float, bool or str
    for i in 0..10:            # i = 0, 1, …, 9; `par for` is accepted too
        if i % 2 == 0:
            total += i
        elif i == 7:
            continue
        else:
            ratio = ratio * 1.5
    while total > 10 and not false:
        total -= 3
    print("hello from", name, total, ratio, total > 3)
    print("pi is about", 4.0 * float(total) / 10.0)
```

- One function, `fn main():`; its body, indented with spaces, is the program.
- Values: int (whole numbers, exact up to ±2^53), float (1.0, 2.5e3), bool (true, false) and str
  ("text" with the escapes \\n \\t \\r \\\\ \\" \\0).
- Operators: + - * / % (% on whole numbers; / on two ints rounds toward zero), comparisons
  == != < <= > >=, and `and`, `or`, `not`. `+` joins two texts.
- Types never mix on their own: write float(n) or int(x); str(v) turns any value into text.
- rand(n) gives a float from 0 up to 1, always the same for the same whole number n.
- print(a, b, …) writes its values separated by one blank and ends the line. Floats print with
  a point (3.0), bools as true and false.
- Dividing by zero, or a whole number beyond ±2^53 being stored, stops the program with
  "Zovra runtime error at main.zv:LINE: …".
- Not available here: other functions, lists, maps, structs, `use`, `gpu`, `step` and `const`.
"""


# [SECTION] State folder
#
#   state.json       devices, sessions, pending codes, accounts, settings
#   spaces/<id>.json one file per space: name, members, sequence number, files
#   nonces.log       "ts nonce" lines of used nonces, appended; rewritten when long
#   advances.jsonl   every advance report received, one JSON line each
# Files are written whole (temporary file, fsync, rename), except the two appended logs.


def write_whole(path, data):
    tmp = f"{path}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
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
        write_whole(os.path.join(self.spaces_folder, space_id + ".json"), json_bytes(space))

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


# [SECTION] Model
#
# One Model holds everything behind one lock; every handler takes it, except check and compile,
# which only read their request. Presence and the request log live in memory only.

def safe_space_path(path):
    """A project-relative path the Studio itself could list: no "", "/" start, "." parts."""
    if not isinstance(path, str) or not path or path.startswith("/"):
        return False
    if len(path.encode("utf-8")) > 1024 or "\\" in path:
        return False
    if any(ord(c) < 32 or ord(c) == 127 for c in path):
        return False
    return all(part and not part.startswith(".") for part in path.split("/"))


class Model:
    def __init__(self, folder, say=None):
        self.store = StateFolder(folder)
        self.lock = threading.RLock()
        self.say = say or (lambda text: None)
        self.state, self.spaces = self.store.load()
        self.nonces = self.store.load_nonces(time.time())
        self.presence = {}   # (space id, email) -> (time of the last pull, file it named)
        self.last_seen = {}  # email -> time of the last accepted signed call
        self.log = []
        self.log_count = 0
        self.faults = {}     # path -> [fault, ...]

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

    # Sessions and signed calls -----------------------------------------------------------

    @staticmethod
    def check_time(ts):
        if not isinstance(ts, str) or not TS_RE.fullmatch(ts):
            raise CallError(403, "The request's time stamp is missing or not in seconds with "
                                 "6 decimals.")
        if abs(time.time() - float(ts)) > SIGNATURE_WINDOW:
            raise CallError(403, "The request's time stamp is more than 5 minutes away from "
                                 "the service's clock — check this computer's clock.")

    @staticmethod
    def check_nonce_form(nonce):
        if not isinstance(nonce, str) or not NONCE_RE.fullmatch(nonce):
            raise CallError(403, "The request's nonce is missing or not 24 lower-case hex "
                                 "digits.")

    def use_nonce(self, ts, nonce):
        if nonce in self.nonces:
            raise CallError(403, "This nonce was used before — every request needs a fresh "
                                 "one.")
        now = time.time()
        self.nonces[nonce] = float(ts)
        try:
            self.store.add_nonce(ts, nonce)
            if self.store.nonce_lines > NONCE_LOG_COMPACT:
                self.nonces = {n: t for n, t in self.nonces.items() if t > now - NONCE_KEEP}
                self.store.rewrite_nonces(self.nonces)
        except OSError as e:
            raise CallError(500, f"The local Zovra Core couldn't save the nonce: {e.strerror}")

    def call_session(self, _device, body):
        device_id, ts, nonce, sig = (body.get(k) for k in ("device_id", "ts", "nonce", "sig"))
        with self.lock:
            device = self.state["devices"].get(device_id) if isinstance(device_id, str) else None
            if device is None:
                raise CallError(403, "This device isn't known to Zovra — sign in again.")
            self.check_time(ts)
            self.check_nonce_form(nonce)
            want = session_signature(device["secret"], device_id, ts, nonce)
            if not isinstance(sig, str) or not SIG_RE.fullmatch(sig) or not hmac.compare_digest(
                    want, sig):
                raise CallError(403, "The session signature doesn't match this device's key.")
            self.use_nonce(ts, nonce)
            now = time.time()
            lifetime = self.state["settings"]["token_lifetime"]
            sessions = self.state["sessions"]
            for token in [t for t, s in sessions.items() if s["expires"] <= now]:
                del sessions[token]
            token = secrets.token_hex(24)
            sessions[token] = {"device": device_id, "expires": now + lifetime}
            self.save()
            if float(lifetime).is_integer():
                lifetime = int(lifetime)
            return {"token": token, "expires_in": lifetime}

    def verify_signed(self, path, headers, raw):
        """The device id of a correctly signed call; raises a 403 CallError otherwise."""
        auth = (headers.get("Authorization") or "").strip()
        if auth != "Bearer" and not auth.startswith("Bearer "):
            raise CallError(403, "The request has no session token — sign in first.")
        token = auth[len("Bearer"):].strip()
        if not token:
            raise CallError(403, "The request has no session token — sign in first.")
        with self.lock:
            session = self.state["sessions"].get(token)
            if session is None:
                raise CallError(403, "This session token isn't known — ask for a new session.")
            if session["expires"] <= time.time():
                raise CallError(403, "This session has expired — ask for a new session.")
            device = self.state["devices"].get(session["device"])
            if device is None:
                raise CallError(403, "This device isn't known to Zovra — sign in again.")
            ts, nonce, sig = (headers.get(k) for k in ("X-TS", "X-Nonce", "X-Sig"))
            self.check_time(ts)
            self.check_nonce_form(nonce)
            if not isinstance(sig, str) or not SIG_RE.fullmatch(sig):
                raise CallError(403, "The request's signature is missing or not 64 lower-case "
                                     "hex digits.")
            want = request_signature(device["secret"], path, ts, nonce, raw)
            if not hmac.compare_digest(want, sig):
                raise CallError(403, "The request's signature doesn't match this device's key.")
            self.use_nonce(ts, nonce)
            self.last_seen[device["email"]] = time.time()
            return session["device"]

    def device_email(self, device_id):
        with self.lock:
            device = self.state["devices"].get(device_id)
            return device["email"] if device else ""

    # Request log and faults --------------------------------------------------------------

    def add_log(self, entry):
        with self.lock:
            self.log_count += 1
            entry["n"] = self.log_count
            self.log.append(entry)
            if len(self.log) > MAX_LOG:
                del self.log[:len(self.log) - MAX_LOG]

    def take_fault(self, path):
        with self.lock:
            queue = self.faults.get(path)
            if not queue:
                return None
            fault = queue[0]
            fault["times"] -= 1
            if fault["times"] <= 0:
                queue.pop(0)
            return fault


# [SECTION] Service calls
#
# Each call_* gets the device id (None for unsigned calls) and the parsed body and returns the
# reply object; refusals raise CallError. Shapes the Studio doesn't read are ours:
#   /v1/auth/email/start  -> {"sent": true}
#   /v1/advance           -> {"ok": true}
#   /v1/space/create      -> {"space", "name", "members"}
#   /v1/space/invite      -> {"ok": true, "members"}
#   /v1/space/push        -> {"ok": true, "rev"} | {"ok": false, "conflict": true, "rev", "by",
#                            "content" (null when the space's file is deleted)}

class Service(Model):
    # Sign-in -------------------------------------------------------------------------------

    def call_email_start(self, _device, body):
        email = normal_email(body.get("email"))
        if email is None:
            raise CallError(400, "Type your full email address.")
        require_str(body, "device_name", 200)
        code = f"{secrets.randbelow(10 ** 6):06d}"
        with self.lock:
            self.state["email_codes"][email] = {"code": code, "tries": 0,
                                                "expires": time.time() + EMAIL_CODE_LIFETIME}
            self.save()
        self.say(f"zovra-core-local: sign-in code for {email}: {code}")
        return {"sent": True}

    def call_email_verify(self, _device, body):
        email = normal_email(body.get("email"))
        code = require_str(body, "code", 64).strip()
        name = require_str(body, "device_name", 200)
        if email is None:
            raise CallError(400, "Type your full email address.")
        with self.lock:
            pending = self.state["email_codes"].get(email)
            if pending is None or pending["expires"] < time.time():
                raise CallError(401, "That code has expired — ask for a new one.")
            if not hmac.compare_digest(pending["code"].encode(), code.encode("utf-8")):
                pending["tries"] += 1
                if pending["tries"] >= EMAIL_CODE_TRIES:
                    del self.state["email_codes"][email]
                    self.save()
                    raise CallError(401, "Too many wrong codes — ask for a new one.")
                self.save()
                raise CallError(401, "That code isn't right — check the email and try again.")
            del self.state["email_codes"][email]
            return self.new_device(email, name)

    def grant_google_code(self, email, challenge, method, redirect_uri):
        if normal_email(email) is None:
            raise CallError(400, "Type your full email address.")
        if (method != "S256" or not isinstance(challenge, str)
                or not CHALLENGE_RE.fullmatch(challenge)):
            raise CallError(400, "Sign-in needs a PKCE code challenge made with S256.")
        if not loopback_redirect(redirect_uri):
            raise CallError(400, "Sign-in only goes back to a loopback address "
                                 "(http://127.0.0.1:PORT).")
        code = secrets.token_urlsafe(24)
        with self.lock:
            codes = self.state["google_codes"]
            now = time.time()
            for old in [c for c, g in codes.items() if g["expires"] < now]:
                del codes[old]
            codes[code] = {"email": normal_email(email), "challenge": challenge,
                           "redirect_uri": redirect_uri, "expires": now + GOOGLE_CODE_LIFETIME}
            self.save()
        return code

    def call_google(self, _device, body):
        code = require_str(body, "code", 512)
        verifier = require_str(body, "code_verifier", 512)
        redirect_uri = require_str(body, "redirect_uri", 2048)
        name = require_str(body, "device_name", 200)
        with self.lock:
            grant = self.state["google_codes"].pop(code, None)  # a code works once
            if grant is not None:
                self.save()
            if grant is None or grant["expires"] < time.time():
                raise CallError(400, "Google sign-in didn't finish: the code has expired or was "
                                     "used already. Try again.")
            if redirect_uri != grant["redirect_uri"]:
                raise CallError(400, "Google sign-in didn't finish: the redirect address "
                                     "doesn't match.")
            if not VERIFIER_RE.fullmatch(verifier) or not hmac.compare_digest(
                    pkce_challenge(verifier), grant["challenge"]):
                raise CallError(400, "Google sign-in didn't finish: the code verifier doesn't "
                                     "match the challenge.")
            return self.new_device(grant["email"], name)

    # Compiler ------------------------------------------------------------------------------

    @staticmethod
    def project(body):
        files = body.get("files")
        if not isinstance(files, dict) or not all(isinstance(v, str) for v in files.values()):
            raise CallError(400, 'The request needs "files" as an object of texts.')
        return files, require_str(body, "main", 1024)

    def call_check(self, _device, body):
        problems = check_project(*self.project(body))
        return {"ok": True} if not problems else {"ok": False, "messages": "\n".join(problems)}

    def call_compile(self, _device, body):
        files, main = self.project(body)
        target = require_str(body, "target", 64)
        if target != "linux":
            raise CallError(400, f"The local Zovra Core builds only for linux, not {target}.")
        return compile_project(files, main)

    def call_guide(self, _device, _body):
        return {"guide": GUIDE}

    # Version and advances ------------------------------------------------------------------

    def call_version(self, _device, _body):
        with self.lock:
            settings = self.state["settings"]
            return {"zovr": settings["zovr_version"], "studio": settings["studio_version"]}

    def call_advance(self, device, body):
        record = {k: require_str(body, k) for k in ("kind", "title", "text", "code", "errors")}
        if record["kind"] not in ("proposal", "bug", "lesson"):
            raise CallError(400, 'An advance is a "proposal", a "bug" or a "lesson".')
        email = self.device_email(device)
        with self.lock:
            try:
                self.store.add_advance({"time": time.time(), "email": email, "device": device,
                                        **record})
            except OSError as e:
                raise CallError(500, f"The local Zovra Core couldn't save it: {e.strerror}")
            self.account(email)["advances"] += 1
            self.save()
        return {"ok": True}

    def call_advances(self, device, _body):
        email = self.device_email(device)
        with self.lock:
            account = self.account(email)
            news, account["adopted"] = account["adopted"], []
            if news:
                self.save()
            return {"total": account["advances"], "new": news}

    # Spaces --------------------------------------------------------------------------------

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


SERVICE_CALLS = {
    "/v1/session": "call_session",
    "/v1/auth/email/start": "call_email_start",
    "/v1/auth/email/verify": "call_email_verify",
    "/v1/auth/google": "call_google",
    "/v1/check": "call_check",
    "/v1/autocheck": "call_check",
    "/v1/compile": "call_compile",
    "/v1/guide": "call_guide",
    "/v1/advance": "call_advance",
    "/v1/advances": "call_advances",
    "/v1/version": "call_version",
    "/v1/space/create": "call_space_create",
    "/v1/space/invite": "call_space_invite",
    "/v1/space/list": "call_space_list",
    "/v1/space/pull": "call_space_pull",
    "/v1/space/push": "call_space_push",
}


# [SECTION] Control interface
#
# POST (or GET) /_control/NAME with a JSON body (empty counts as {}), loopback only:
#   reset          {}                                   -> {"ok": true}   everything forgotten
#   seed_device    {"email"?}                           -> {"device_id","device_secret","email"}
#   email_code     {"email"}                            -> {"code"}       the pending code
#   google_code    {"email","code_challenge","redirect_uri"} -> {"code"}  what the consent page
#                                                          would hand the browser
#   fault          {"path","status"?,"body"?,"not_json"?,"delay"?,"drop"?,"times"?}
#                                                       -> {"ok": true, "queued": n}
#   clear_faults   {}                                   -> {"ok": true}
#   log            {"since"?: n, "clear"?: bool}        -> {"entries": [...], "last": n}
#   settings       {"zovr_version"?,"studio_version"?,"token_lifetime"?} -> {"settings"}
#   adopt          {"email","title","version"}          -> {"ok": true}   next /v1/advances
#                                                          of that account reports it as new
#   spaces         {}                                   -> {"spaces": [...]} every space whole

class LocalCore(Service):
    def control_reset(self, _body):
        with self.lock:
            self.store.wipe()
            self.state = empty_state()
            self.spaces = {}
            self.nonces = {}
            self.presence.clear()
            self.last_seen.clear()
            self.log = []
            self.faults = {}
            self.save()
        return {"ok": True}

    def control_seed_device(self, body):
        email = normal_email(body.get("email", "dev@example.com"))
        if email is None:
            raise CallError(400, "Type a full email address.")
        with self.lock:
            return self.new_device(email, str(body.get("device_name", "seeded device")))

    def control_email_code(self, body):
        email = normal_email(body.get("email"))
        with self.lock:
            pending = self.state["email_codes"].get(email)
            if pending is None:
                raise CallError(404, "No code is waiting for that address.")
            return {"code": pending["code"]}

    def control_google_code(self, body):
        return {"code": self.grant_google_code(body.get("email"), body.get("code_challenge"),
                                               body.get("code_challenge_method", "S256"),
                                               body.get("redirect_uri"))}

    def control_fault(self, body):
        path = require_str(body, "path", 1024)
        fault = {"times": body.get("times", 1), "delay": body.get("delay", 0),
                 "drop": body.get("drop") is True, "status": body.get("status"),
                 "body": body.get("body"), "not_json": body.get("not_json") is True}
        if type(fault["times"]) is not int or fault["times"] < 1:
            raise CallError(400, '"times" must be a whole number of 1 or more.')
        if type(fault["delay"]) not in (int, float) or not 0 <= fault["delay"] <= MAX_FAULT_DELAY:
            raise CallError(400, f'"delay" must be 0 to {MAX_FAULT_DELAY:g} seconds.')
        if fault["status"] is not None and (type(fault["status"]) is not int
                                            or not 100 <= fault["status"] <= 599):
            raise CallError(400, '"status" must be an HTTP status.')
        if fault["status"] is None and (fault["body"] is not None or fault["not_json"]):
            fault["status"] = 200
        with self.lock:
            queue = self.faults.setdefault(path, [])
            queue.append(fault)
            return {"ok": True, "queued": len(queue)}

    def control_clear_faults(self, _body):
        with self.lock:
            self.faults = {}
        return {"ok": True}

    def control_log(self, body):
        since = body.get("since", 0)
        if type(since) is not int:
            raise CallError(400, '"since" must be a whole number.')
        with self.lock:
            entries = [e for e in self.log if e["n"] > since]
            if body.get("clear") is True:
                self.log = []
            return {"entries": entries, "last": self.log_count}

    def control_settings(self, body):
        with self.lock:
            settings = dict(self.state["settings"])
            for key in ("zovr_version", "studio_version"):
                if key in body:
                    settings[key] = require_str(body, key, 100)
            if "token_lifetime" in body:
                lifetime = body["token_lifetime"]
                if type(lifetime) not in (int, float) or lifetime <= 0:
                    raise CallError(400, '"token_lifetime" must be a number of seconds above 0.')
                settings["token_lifetime"] = lifetime
            self.state["settings"] = settings
            self.save()
            return {"settings": settings}

    def control_adopt(self, body):
        email = normal_email(body.get("email"))
        if email is None:
            raise CallError(400, "Type a full email address.")
        item = {"title": require_str(body, "title", 1000),
                "version": require_str(body, "version", 100)}
        with self.lock:
            self.account(email)["adopted"].append(item)
            self.save()
        return {"ok": True}

    def control_spaces(self, _body):
        with self.lock:
            return {"spaces": [{"space": sid, **json.loads(json.dumps(s))}
                               for sid, s in self.spaces.items()]}


CONTROL_CALLS = ("reset", "seed_device", "email_code", "google_code", "fault", "clear_faults",
                 "log", "settings", "adopt", "spaces")


# [SECTION] HTTP server and main

GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth"  # the stand-in of Google's consent page
NOT_JSON_BODY = b"<html><body><h1>Bad Gateway</h1>fault queued for this path</body></html>"

CONSENT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in — local Zovra Core</title></head>
<body style="font-family:sans-serif;background:#1b1b1b;color:#eee;display:flex;
justify-content:center;padding-top:12vh">
<form method="get" action="{action}" style="width:360px">
<h2>Local Zovra Core</h2>
<p>This page stands in for Google's consent page. Sign in to the Studio as:</p>
{hidden}
<p><input name="email" type="email" value="{email}" placeholder="you@example.com"
 style="width:100%;padding:6px" autofocus></p>
<p style="color:#f88">{message}</p>
<button name="action" value="allow">Continue</button>
<button name="action" value="cancel">Cancel</button>
</form></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zovra-core-local"
    timeout = IDLE_CONNECTION_TIMEOUT

    def log_message(self, format, *args):  # noqa: A002 — the request log is our own
        pass

    def do_POST(self):
        self.handle_call("POST")

    def do_GET(self):
        self.handle_call("GET")

    def do_PUT(self):
        self.handle_call("PUT")

    def do_DELETE(self):
        self.handle_call("DELETE")

    # Replies -------------------------------------------------------------------------------

    def reply(self, status, body, content_type="application/json; charset=utf-8",
              headers=()):
        # Logged before the client can see the reply, so that a reset or a log read it sends
        # next always comes after this call's entry.
        self.log_pending(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_pending(self, status):
        entry, self.pending_entry = getattr(self, "pending_entry", None), None
        if entry is not None:
            entry["status"] = status
            self.server.core.add_log(entry)

    def reply_json(self, status, value):
        self.reply(status, json_bytes(value))

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            self.close_connection = True
            self.reply_json(411, {"error": "Send the body with a Content-Length."})
            return None
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.isdigit() or int(length) > MAX_BODY:
            self.close_connection = True
            self.reply_json(413, {"error": "The request body is too large."})
            return None
        raw = self.rfile.read(int(length))
        if len(raw) != int(length):
            self.close_connection = True
            return None
        return raw

    # Dispatch ------------------------------------------------------------------------------

    def handle_call(self, method):
        core = self.server.core
        if not is_loopback(self.client_address[0]):
            self.close_connection = True
            self.reply_json(403, {"error": "The local Zovra Core answers this computer only."})
            return
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        raw = self.read_body()
        if raw is None:
            return
        if path.startswith("/_control/"):
            self.handle_control(path[len("/_control/"):], raw)
            return
        entry = {"time": time.time(), "method": method, "path": path, "signed": False,
                 "auth": "", "device": "", "ts": self.headers.get("X-TS") or "",
                 "nonce": self.headers.get("X-Nonce") or "", "fault": "",
                 "body": raw[:MAX_LOGGED_BODY].decode("utf-8", "replace"),
                 "body_truncated": len(raw) > MAX_LOGGED_BODY}
        self.pending_entry = entry
        try:
            status = self.dispatch(core, method, path, split.query, raw, entry)
        except Exception as e:  # a bug of ours must not look like a reply of the service
            print(f"zovra-core-local: error in {path}: {e!r}", file=sys.stderr, flush=True)
            status = 500
            self.reply_json(500, {"error": f"The local Zovra Core hit a bug: {e}"})
        self.log_pending(status)  # no reply was written (a dropped connection)

    def dispatch(self, core, method, path, query, raw, entry):
        fault = core.take_fault(path)
        if fault is not None:
            if fault["delay"]:
                entry["fault"] = "delay"
                time.sleep(fault["delay"])
            if fault["drop"]:
                entry["fault"] = "drop"
                self.drop()
                return 0
            if fault["status"] is not None:
                entry["fault"] = "status"
                if fault["not_json"]:
                    self.reply(fault["status"], NOT_JSON_BODY, "text/html; charset=utf-8")
                elif isinstance(fault["body"], str):
                    self.reply(fault["status"], fault["body"].encode("utf-8"),
                               "text/plain; charset=utf-8")
                else:
                    body = fault["body"] if fault["body"] is not None else {
                        "error": "The local Zovra Core answered with a queued fault."}
                    self.reply_json(fault["status"], body)
                return fault["status"]
        if method == "GET" and path == GOOGLE_AUTH_PATH:
            return self.consent_page(core, query)
        status, reply = self.service_call(core, method, path, raw, entry)
        self.reply_json(status, reply)
        return status

    def service_call(self, core, method, path, raw, entry):
        name = SERVICE_CALLS.get(path)
        if name is None:
            return 404, {"error": f"The Zovra Core has no call {path}."}
        if method != "POST":
            return 405, {"error": "Zovra Core calls are POSTs."}
        device = None
        try:
            if path not in UNSIGNED_CALLS:
                entry["signed"] = True
                device = core.verify_signed(path, self.headers, raw)
                entry["auth"] = "ok"
                entry["device"] = device
            return 200, getattr(core, name)(device, parse_json_object(raw))
        except CallError as e:
            if entry["signed"] and not entry["auth"]:
                entry["auth"] = e.message
            return e.status, {"error": e.message}

    def handle_control(self, name, raw):
        core = self.server.core
        try:
            if name not in CONTROL_CALLS:
                raise CallError(404, f"There is no control call {name}.")
            body = parse_json_object(raw) if raw.strip() else {}
            self.reply_json(200, getattr(core, "control_" + name)(body))
        except CallError as e:
            self.reply_json(e.status, {"error": e.message})

    # Stand-in consent page -----------------------------------------------------------------

    def consent_page(self, core, query):
        params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        redirect_uri = params.get("redirect_uri", "")
        if not loopback_redirect(redirect_uri):
            return self.consent_refusal("This page sends you back only to a Studio on this "
                                        "computer (http://127.0.0.1:PORT).")
        if (params.get("response_type") != "code" or params.get("code_challenge_method") != "S256"
                or not CHALLENGE_RE.fullmatch(params.get("code_challenge", ""))):
            return self.consent_refusal("This sign-in request has no S256 code challenge.")
        state = params.get("state", "")
        join = "&" if "?" in redirect_uri else "?"
        if params.get("action") == "cancel":
            target = redirect_uri + join + urllib.parse.urlencode(
                {"error": "access_denied", "state": state})
            return self.redirect(target)
        message = ""
        if "email" in params:
            try:
                code = core.grant_google_code(params["email"], params["code_challenge"], "S256",
                                              redirect_uri)
                target = redirect_uri + join + urllib.parse.urlencode({"code": code,
                                                                       "state": state})
                return self.redirect(target)
            except CallError as e:
                message = e.message
        keep = ("client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                "code_challenge_method", "state", "prompt")
        hidden = "\n".join(f'<input type="hidden" name="{k}" value="{html.escape(params[k])}">'
                           for k in keep if k in params)
        page = CONSENT_PAGE.format(action=GOOGLE_AUTH_PATH, hidden=hidden,
                                   email=html.escape(params.get("email", "")),
                                   message=html.escape(message))
        self.reply(200, page.encode("utf-8"), "text/html; charset=utf-8")
        return 200

    def consent_refusal(self, message):
        page = f"<!doctype html><html><body><p>{html.escape(message)}</p></body></html>"
        self.reply(400, page.encode("utf-8"), "text/html; charset=utf-8")
        return 400

    def redirect(self, target):
        self.reply(302, b"", "text/plain; charset=utf-8", headers=[("Location", target)])
        return 302


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, core):
        self.core = core
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer's own bind looks the host name up, which can stall without a network.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main(argv=None):
    parser = argparse.ArgumentParser(description="A local Zovra Core for development and "
                                                 "tests; it listens on 127.0.0.1 only.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks one")
    parser.add_argument("--state", required=True, help="folder that keeps the service's state")
    args = parser.parse_args(argv)
    print_lock = threading.Lock()

    def say(text):
        with print_lock:
            print(text, flush=True)

    try:
        core = LocalCore(args.state, say)
    except (OSError, ValueError) as e:
        print(f"zovra-core-local: can't use the state folder {args.state}: {e}", file=sys.stderr)
        return 2
    try:
        server = Server(("127.0.0.1", args.port), core)
    except OSError as e:
        print(f"zovra-core-local: can't listen on 127.0.0.1:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 2
    say(f"zovra-core-local listening on http://127.0.0.1:{server.server_address[1]}")

    def stop(_signum, _frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
