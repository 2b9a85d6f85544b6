#!/usr/bin/env python3
"""Only a key's module writes it; the others call the owner's function.

The rule, read from the tokens of the studio sources (comments and strings taken apart properly,
so a call may span lines, carry spaces or a zv:: qualifier):
- A state key's module is the one of the studio/ header that declares it
  (`inline constexpr std::string_view kName = ...;`), named as check_layers.sh names a file's
  module: the part of the file name before the first "_" or "." (core_jobs.h -> core). A constant
  a .cpp declares for itself belongs to that file.
- A write is state_set, state_set_shared, state_copy (its first key), state_splice or
  state_forget_prefix; its key is every declared constant in its first argument (kName, a call on
  it such as concat(kName, proj), or a local the function set from one). A write from a studio/
  file of another module fails; so does forgetting a prefix that covers another module's keys.
- A key every module may write says so in the comment on its line: it begins "shared:".
- Jobs the same way: a job name's module is the one its line in studio/core_jobs.h names
  (`kCheckJob = "check";  // core: ...`), and a start of it from a file of another module fails.
- Keys, job names, phases and dialog kinds are named, never written out: a string literal in the
  first argument of a state_* or job function, of show_dialog, show_view or show_screen fails; so
  does one given with a phase key (k...Phase) or kDialogKind to any state_* call, or compared with
  state_get of one ("" is no value).
Keys reach a helper's parameter unseen. Usage: check_owners.py [source root]
"""
import os
import re
import sys

PUNCTUATORS = sorted(
    "<=> ->* <<= >>= ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .*".split(),
    key=len, reverse=True)
STRING_START = re.compile(r'(?:u8|u|U|L)?R?"')
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z]|[0-9A-Za-z_.])*")


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.kind}:{self.text}@{self.line}"


def tokenize(src):
    """C++ tokens with their lines: id, num, str (text between the quotes), chr, punct, comment.
    A preprocessor line is tokens like any other, so a macro's body is checked too."""
    tokens, i, line, n = [], 0, 1, len(src)
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and src.startswith("\n", i + 1):
            i += 2
            line += 1
            continue
        start_line = line
        if src.startswith("//", i):
            j = i
            while j < n and src[j] != "\n":
                if src[j] == "\\" and src.startswith("\n", j + 1):
                    line += 1
                    j += 1
                j += 1
            tokens.append(Token("comment", src[i + 2:j], start_line))
            i = j
            continue
        if src.startswith("/*", i):
            end = src.find("*/", i + 2)
            end = n if end < 0 else end + 2
            tokens.append(Token("comment", src[i + 2:end - 2], start_line))
            line += src.count("\n", i, end)
            i = end
            continue
        m = STRING_START.match(src, i)
        if m:
            j = m.end()
            if m.group().endswith('R"'):
                paren = src.find("(", j)
                close = ")" + src[j:paren] + '"'
                end = src.find(close, paren)
                end = n if end < 0 else end
                text, j = src[paren + 1:end], end + len(close)
            else:
                k = j
                while k < n and src[k] != '"' and src[k] != "\n":
                    k += 2 if src[k] == "\\" else 1
                text, j = src[j:k], k + 1
            suffix = IDENT.match(src, j)
            if suffix:
                j = suffix.end()
            tokens.append(Token("str", text, start_line))
            line += src.count("\n", i, j)
            i = j
            continue
        m = IDENT.match(src, i)
        if m and not (src.startswith("'", m.end()) and m.group() in ("u8", "u", "U", "L")):
            tokens.append(Token("id", m.group(), line))
            i = m.end()
            continue
        if c == "'" or (m and src.startswith("'", m.end())):
            j = src.index("'", i) + 1
            while j < n and src[j] != "'" and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            tokens.append(Token("chr", src[i:j + 1], line))
            i = j + 1
            continue
        m = NUMBER.match(src, i)
        if m:
            tokens.append(Token("num", m.group(), line))
            i = m.end()
            continue
        for p in PUNCTUATORS:
            if src.startswith(p, i):
                tokens.append(Token("punct", p, line))
                i += len(p)
                break
        else:
            tokens.append(Token("punct", c, line))
            i += 1
    return tokens


def module_of(path):
    return re.split(r"[_.]", os.path.basename(path), maxsplit=1)[0]


def punct(t, *texts):
    return t.kind == "punct" and t.text in texts


def code(tokens):
    return [t for t in tokens if t.kind != "comment"]


def trailing_comment(tokens, i):
    """The comment that follows tokens[i] on its line, or ""."""
    if i + 1 < len(tokens) and tokens[i + 1].kind == "comment" and tokens[i + 1].line == tokens[i].line:
        return tokens[i + 1].text.strip()
    return ""


def declarations(tokens):
    """(name, text or None, comment) for each `constexpr std::string_view kName = ...;`."""
    found = []
    for i, t in enumerate(tokens):
        if not (t.kind == "id" and t.text == "string_view" and i + 2 < len(tokens)):
            continue
        back = [x.text for x in code(tokens[max(0, i - 6):i])]
        if "constexpr" not in back:
            continue
        name, eq = tokens[i + 1], tokens[i + 2]
        if name.kind != "id" or not re.fullmatch(r"k[A-Za-z0-9]+", name.text) or not punct(eq, "="):
            continue
        j, parts = i + 3, []
        while j < len(tokens) and not punct(tokens[j], ";"):
            if tokens[j].kind != "comment":
                parts.append(tokens[j])
            j += 1
        text = "".join(p.text for p in parts) if parts and all(p.kind == "str" for p in parts) else None
        found.append((name.text, text, trailing_comment(tokens, j) if j < len(tokens) else ""))
    return found


def matching(tokens, i):
    """The index of the bracket closing the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].kind != "punct":
            continue
        if tokens[j].text in pairs:
            depth += 1
        elif tokens[j].text in pairs.values():
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def split_arguments(tokens, open_at):
    """The arguments of the call whose "(" is at open_at, each a list of tokens."""
    close = matching(tokens, open_at)
    args, current, depth = [], [], 0
    for t in tokens[open_at + 1:close]:
        if t.text in "([{" and t.kind == "punct":
            depth += 1
        elif t.text in ")]}" and t.kind == "punct":
            depth -= 1
        if depth == 0 and t.text == "," and t.kind == "punct":
            args.append(current)
            current = []
        else:
            current.append(t)
    args.append(current)
    return args, close


def call_open(tokens, i):
    """The index of the "(" of a call named by tokens[i] (template arguments passed over), or None."""
    j = i + 1
    if j < len(tokens) and punct(tokens[j], "<"):
        depth = 0
        while j < len(tokens):
            depth += {"<": 1, ">": -1, ">>": -2}.get(tokens[j].text, 0) if tokens[j].kind == "punct" else 0
            if depth <= 0 or punct(tokens[j], ";", "{"):
                break
            j += 1
        j += 1
    if j < len(tokens) and punct(tokens[j], "("):
        return j
    return None


STATE_CALL = re.compile(r"state_\w+")
KEY_WRITES = {"state_set", "state_set_shared", "state_copy", "state_splice", "state_forget_prefix"}
JOB_STARTS = {"core_post_job", "core_post_prepared_job", "start_http_job", "start_http_job_with",
              "start_prepared_http_job", "start_shell_job"}
NAMED_FIRST = re.compile(r"state_\w+|job_\w+|take_job_\w+|core_post_(?:prepared_)?job|start_\w*job(?:_with)?"
                         r"|end_run_job|file_finished_job|show_dialog|show_view|show_screen")
PHASE_KEY = re.compile(r"k\w*Phase|kDialogKind")


LITERAL = '"'  # what names_in gives for a text written out
LEADING_LITERAL = '"^'  # what a local is bound to besides when its value begins with a text written out


def names_in(expr, bound):
    """The constants an expression names: its identifiers (a qualifier's, a member's and a state
    read's left out), what the locals among them were set from, and LITERAL for a non-empty text."""
    found, i = [], 0
    while i < len(expr):
        t = expr[i]
        if t.kind == "id":
            after = expr[i + 1].text if i + 1 < len(expr) and expr[i + 1].kind == "punct" else ""
            before = expr[i - 1].text if i > 0 and expr[i - 1].kind == "punct" else ""
            if STATE_CALL.fullmatch(t.text) and after == "(":
                i = matching(expr, i + 1) + 1
                continue
            if after != "::" and before not in (".", "->"):
                found.extend(bound.get(t.text, [t.text]))
        elif t.kind == "str" and t.text:
            found.append(LITERAL)
        i += 1
    return found


TEXT_CARRIERS = {"concat", "string", "string_view", "StrValue"}


def leading_literal(expr, bound, carriers=None):
    """True when the expression begins with a text written out, perhaps inside the calls it opens
    with (concat("ac.status:", proj); only those of carriers when given) or through a local set so."""
    i = 0
    while i < len(expr):
        t = expr[i]
        if t.kind == "str":
            return True
        if punct(t, "("):
            i += 1
        elif t.kind == "id" and i + 1 < len(expr) and punct(expr[i + 1], "(", "::", "<"):
            if carriers is not None and expr[i + 1].text != "::" and t.text not in carriers:
                return False
            open_at = call_open(expr, i) if expr[i + 1].text == "<" else None
            i = open_at + 1 if open_at is not None else i + 2
        elif t.kind == "id":
            return LEADING_LITERAL in bound.get(t.text, [])
        else:
            return False
    return False


def bound_to(expr, bound):
    # a local set from env_var("NAME") holds what the call gave, not the text
    return names_in(expr, bound) + ([LEADING_LITERAL] if leading_literal(expr, bound, TEXT_CARRIERS) else [])


class Scopes:
    """Locals set from an expression, each until the block that set it closes."""

    def __init__(self):
        self.stack = [{}]

    def open(self):
        self.stack.append({})

    def close(self):
        if len(self.stack) > 1:
            self.stack.pop()

    def bind(self, name, names):
        for scope in reversed(self.stack):
            if name in scope:
                scope[name] = names
                return
        self.stack[-1][name] = names

    def view(self):
        merged = {}
        for scope in self.stack:
            merged.update(scope)
        return merged


def expression_end(tokens, i):
    """The index of the ";" or top-level "," or closing bracket that ends the expression at i."""
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j]
        if t.kind == "punct" and t.text in "([{":
            depth += 1
        elif t.kind == "punct" and t.text in ")]}":
            if depth == 0:
                return j
            depth -= 1
        elif depth == 0 and punct(t, ";", ","):
            return j
    return len(tokens)


def calls(tokens):
    """(index, arguments, index of its ")", bound locals) for every call, following locals set from constants."""
    scopes, out, i = Scopes(), [], 0
    pending_for = {}  # a range-for's "{" -> its name and what it was set from
    while i < len(tokens):
        t = tokens[i]
        if t.text == "{" and t.kind == "punct":
            scopes.open()
            if i in pending_for:
                name, names = pending_for.pop(i)
                scopes.stack[-1][name] = names
        elif t.text == "}" and t.kind == "punct":
            scopes.close()
        elif t.kind == "id" and t.text == "for" and i + 1 < len(tokens) and punct(tokens[i + 1], "("):
            # for (auto key : {kA, kB}): the key lives in the loop's body (one without braces keeps it
            # to the end of the enclosing block, which only widens what is followed)
            close = matching(tokens, i + 1)
            colon = next((j for j in range(i + 2, close) if punct(tokens[j], ":")), None)
            if colon is not None and tokens[colon - 1].kind == "id":
                loop = (tokens[colon - 1].text, bound_to(tokens[colon + 1:close], scopes.view()))
                if close + 1 < len(tokens) and punct(tokens[close + 1], "{"):
                    pending_for[close + 1] = loop
                else:
                    scopes.stack[-1][loop[0]] = loop[1]
        elif t.text == "=" and t.kind == "punct" and i > 0 and tokens[i - 1].kind == "id":
            end = expression_end(tokens, i + 1)
            expr = tokens[i + 1:end]
            if not any(punct(x, "{") for x in expr):
                scopes.bind(tokens[i - 1].text, bound_to(expr, scopes.view()))
        elif t.kind == "id" and i + 1 < len(tokens) and punct(tokens[i + 1], "{") and i > 0 \
                and tokens[i - 1].kind in ("id", "punct") and tokens[i - 1].text not in ("namespace", "struct",
                                                                                          "class", "enum", ")"):
            close = matching(tokens, i + 1)
            if close + 1 < len(tokens) and punct(tokens[close + 1], ";", ","):
                expr = tokens[i + 2:close]
                if not any(punct(x, "{") for x in expr):
                    scopes.bind(t.text, bound_to(expr, scopes.view()))
        if t.kind == "id" and (t.text in KEY_WRITES or t.text in JOB_STARTS or NAMED_FIRST.fullmatch(t.text)):
            open_at = call_open(tokens, i)
            if open_at is not None:
                args, close = split_arguments(tokens, open_at)
                out.append((i, args, close, scopes.view()))
        i += 1
    return out


def compared_with_literal(tokens, i, close, bound):
    """True when the call from i to close is compared (== or !=) with a text written out."""
    start = i - 2 if i >= 2 and punct(tokens[i - 1], "::") else i
    for pair in (tokens[close + 1:close + 3], tokens[max(0, start - 2):start][::-1]):
        if len(pair) == 2 and punct(pair[0], "==", "!=") and LITERAL in names_in([pair[1]], bound):
            return True
    return False


def check(root):
    """The messages for every break of the rule below root."""
    studio = os.path.join(root, "studio")
    files = sorted(f for f in os.listdir(studio) if f.endswith((".h", ".cpp"))) if os.path.isdir(studio) else []
    toks = {}
    for f in files:
        with open(os.path.join(studio, f), encoding="utf-8", errors="replace") as fh:
            toks[f] = tokenize(fh.read())
    keys, texts = {}, {}  # name -> (module, shared); name -> text
    for f in files:
        if f.endswith(".h"):
            for name, text, comment in declarations(toks[f]):
                keys.setdefault(name, (module_of(f), comment.startswith("shared:")))
                if text is not None:
                    texts.setdefault(name, text)
    jobs = {}
    if "core_jobs.h" in toks:
        for name, _, comment in declarations(toks["core_jobs.h"]):
            m = re.match(r"([a-z]+):", comment)
            if m:
                jobs[name] = m.group(1)

    messages = []
    for f in files:
        module, tokens = module_of(f), code(toks[f])
        own = {name for name, _, _ in declarations(toks[f])} if f.endswith(".cpp") else set()
        path = f"studio/{f}"
        for at, args, close, bound in calls(tokens):
            name = tokens[at]
            first = args[0] if args else []
            named = [n for n in names_in(first, bound) if n not in own]
            if name.text in KEY_WRITES:
                for key in dict.fromkeys(named):
                    owner, shared = keys.get(key, (module, False))
                    if owner != module and not shared:
                        messages.append(f"{path}:{name.line}: writes {key}, a key of {owner} (studio/{owner}*.h): "
                                        f"call {owner}'s function for it")
                if name.text == "state_forget_prefix" and len(named) == 1 and named[0] in texts:
                    prefix = texts[named[0]]
                    covered = sorted(k for k, (owner, shared) in keys.items()
                                     if owner != module and not shared and texts.get(k, "").startswith(prefix))
                    if covered:
                        messages.append(f"{path}:{name.line}: forgets {named[0]}, which covers {covered[0]}, a key of "
                                        f"{keys[covered[0]][0]}: call its owner's function for it")
            if name.text in JOB_STARTS:
                for job in dict.fromkeys(named):
                    owner = jobs.get(job, module)
                    if owner != module:
                        messages.append(f"{path}:{name.line}: starts {job}, a job of {owner} (studio/core_jobs.h): "
                                        f"call {owner}'s function for it")
            if not f.endswith(".cpp"):
                continue
            if NAMED_FIRST.fullmatch(name.text) and leading_literal(first, bound):
                messages.append(f"{path}:{name.line}: a bare key, job name, view or dialog kind: "
                                "use its constant from the owner's header")
            elif STATE_CALL.fullmatch(name.text) and any(PHASE_KEY.fullmatch(n) for n in names_in(first, bound)) \
                    and (any(LITERAL in names_in(a, bound) for a in args[1:])
                         or (name.text == "state_get" and compared_with_literal(tokens, at, close, bound))):
                messages.append(f"{path}:{name.line}: a bare phase or dialog kind: "
                                "use its constant beside the key in the owner's header")
    return messages


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    messages = check(root)
    for m in messages:
        print(m)
    return 1 if messages else 0


if __name__ == "__main__":
    sys.exit(main())
