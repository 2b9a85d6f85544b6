"""The local Zovra Core's stand-in compiler: a lexical check of brackets and strings, and a
translation of a small part of Zovra (the body of `fn main():`) into a /bin/sh + awk program.
Anything it can't translate comes back as a problem message, from a check as from a compile.

Sections (search for "[SECTION]"): lexical check; translation to awk; the front end.
"""

import base64
import re

# [SECTION] Lexical check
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


def lexical_check(files, main):
    """Every source file's lexical problems, main file first; a missing main is one too."""
    problems = []
    if main not in files:
        problems.append(f"{main}: the project has no {main} — that's where a program starts")
    for path in sorted(files, key=lambda p: (p != main, p.encode("utf-8"))):
        problems.extend(lexical_problems(path, files[path]))
    if len(problems) > MAX_MESSAGES:
        left = len(problems) - MAX_MESSAGES
        problems = problems[:MAX_MESSAGES] + [f"… and {left} more"]
    return problems


# [SECTION] Translation to awk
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


# [SECTION] The front end of check, autocheck and compile
#
# One pass for all three calls, so a check passes exactly the projects a compile builds, with
# the same messages.

def front_end(files, main):
    """(problems, script): the lexical check, then the translation of main; script is None
    whenever there is a problem."""
    problems = lexical_check(files, main)
    if problems:
        return problems, None
    try:
        return [], translate_program(main, files[main])
    except CompileError as e:
        return [f"{main}:{e.line}: {e.message}"], None


def check_project(files, main):
    """The messages of a check: what a compile of the same files would report."""
    return front_end(files, main)[0]


def compile_project(files, main):
    """The reply of /v1/compile: {"ok": true, "program": base64} or {"ok": false, "messages"}."""
    problems, script = front_end(files, main)
    if problems:
        return {"ok": False, "messages": "\n".join(problems)}
    return {"ok": True, "program": base64.b64encode(script.encode("utf-8")).decode("ascii")}


