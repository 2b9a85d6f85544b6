"""The local Zovra Core's compiler: a lexical check of brackets and strings, then the
translation of every .zv file of a project into one program (a shell script that runs Python
3), and the language guide, which describes exactly what it translates. A program it refuses
comes back as problem messages ("main.zv:6: …"), from a check as from a compile.

Sections (search for "[SECTION]"): lexical check; lexing; translation; the runtime; built-ins
and the guide; the front end.
"""

import base64
import math
import re
import sys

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


# [SECTION] Lexing
#
# A project's program is every .zv file of its files object: main.zv holds `fn main():`, every
# file may add functions and constants, and every name defined at the top of one file is seen
# by all. The program becomes one Python 3 program (the runtime below), so whole numbers are
# exact 64-bit values, calls nest deeply and text is Unicode. User text reaches the program
# only through ascii() literals, so no text of a project can become code.

MAX_INT = 2 ** 63 - 1
MIN_INT = -2 ** 63
MAX_PROGRAM = 8 * 1024 * 1024  # bytes of translated program
MAX_NESTING = 100              # brackets and prefix operators inside one expression
MAX_CALL_DEPTH = 100000        # calls inside one another before the program stops
MAX_BLOCK_DEPTH = 90           # blocks inside one another (Python indents at most 100 deep)
MAX_LOOP_DEPTH = 20            # loops inside one another (Python nests at most 20)
# The translation recurses once per block and per bracket; the deepest program within the
# limits above needs about 1,500 frames.
sys.setrecursionlimit(max(sys.getrecursionlimit(), 5000))
TYPES = ("int", "float", "bool", "str")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "0": "\0"}
TWO_CHAR_OPS = ("..", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=", "->")
ONE_CHAR_OPS = "+-*/%<>=()[]{},:.@"
NUMBER_RE = re.compile(r"[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?")
# Reserved for later versions of the language; a program that uses one is refused.
NOT_YET = ("gpu", "use", "mut", "struct", "export")
KEYWORDS = frozenset(NOT_YET + (
    "fn", "const", "step", "in", "var", "let", "if", "elif", "else", "while", "for", "par",
    "and", "or", "not", "true", "false", "break", "continue", "return"))
RESERVED_NAMES = KEYWORDS | frozenset(TYPES)
ASSIGN_OPS = ("=", "+=", "-=", "*=", "/=", "%=")
COMPARISONS = ("==", "!=", "<", "<=", ">", ">=")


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
                raise CompileError(line, "indent with spaces, not tabs")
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
                raise CompileError(line, f"`{text[i:end]}` is not a number")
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
        raise CompileError(line, f"the character {c!r} can't stand here")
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
                raise CompileError(line, f"unknown escape `\\{nxt}` (Zovra knows \\n \\t \\r "
                                         f"\\\\ \\\" \\0)")
            out.append(ESCAPES[nxt])
            j += 2
            continue
        out.append(c)
        j += 1
    tokens.append(Token("str", text[i:j + 1], line, "".join(out)))
    return j + 1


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
            raise CompileError(self.here_line(), f"unexpected `{self.peek().text}` here")


# [SECTION] Translation
#
# Two passes: the first reads every file's top level (functions and constants), so a function
# may call one defined below it or in another file; the second translates the bodies.

P_OR, P_AND, P_NOT, P_CMP, P_ADD, P_MUL, P_NEG, P_ATOM = 1, 2, 3, 4, 5, 6, 7, 9


class Value:
    """A translated expression: its Python code, its Zovra type and the code's precedence."""
    __slots__ = ("code", "kind", "prec")

    def __init__(self, code, kind, prec=P_ATOM):
        self.code = code
        self.kind = kind
        self.prec = prec

    def at(self, prec):
        """The code, bracketed when it binds less tightly than prec."""
        return self.code if self.prec >= prec else f"({self.code})"

    def plain(self):
        """A literal or a name: nothing to check again."""
        return self.prec == P_ATOM and re.fullmatch(r"[A-Za-z0-9_]+", self.code) is not None


class Func:
    def __init__(self, name, params, result, path, line, body):
        self.name = name
        self.params = params    # [(name, type)]
        self.result = result    # a type, or None for a function that gives no value
        self.path = path
        self.line = line
        self.body = body        # the logical lines of its block

    def signature(self):
        params = ", ".join(f"{n}: {t}" for n, t in self.params)
        return f"{self.name}({params})" + (f" -> {self.result}" if self.result else "")


class Unit:
    """One function body, or the constants of one file, being translated."""

    def __init__(self, program, path, func=None):
        self.program = program
        self.path = path
        self.func = func
        self.out = []           # (indent level, Python text, source line, source path)
        self.scopes = [{}]
        self.loops = 0
        self.nesting = 0

    # Output and names -------------------------------------------------------------------

    def where(self, line):
        return ascii(f"{self.path}:{line}")

    def emit(self, level, text, line):
        self.out.append((level, text, line, self.path))

    def declare(self, name, kind, mutable, line):
        scope = self.scopes[-1]
        if name in scope:
            raise CompileError(line, f"`{name}` is already declared in this block "
                                     f"(line {scope[name][3]})")
        py = self.program.new_name("v", name)
        scope[name] = (py, kind, mutable, line)
        return py

    def lookup(self, name, line):
        for scope in reversed(self.scopes):
            if name in scope:
                return scope[name]
        const = self.program.consts.get(name)
        if const is not None:
            return const
        if name in self.program.funcs or name in BUILTINS:
            raise CompileError(line, f"`{name}` is a function: call it with `{name}(...)`")
        raise CompileError(line, f"`{name}` isn't declared — declare it with `var` or `let`")

    def store_check(self, level, py, kind, line):
        if kind == "int":
            self.emit(level, f"if not {MIN_INT} <= {py} <= {MAX_INT}: "
                             f"zv_die({self.where(line)}, 'whole number out of range')", line)

    def checked(self, value, line):
        """The code of value, with whole numbers checked for range unless nothing can change."""
        if value.kind == "int" and not value.plain():
            return f"zv_int({value.code}, {self.where(line)})"
        return value.code

    # Blocks -----------------------------------------------------------------------------

    def block(self, lines, pos, parent_indent, header_line, level):
        """Translates the block that starts at lines[pos]; returns the position after it."""
        if pos >= len(lines) or lines[pos][1] <= parent_indent:
            raise CompileError(header_line, "this block is empty — indent its lines below it")
        if level > MAX_BLOCK_DEPTH:
            raise CompileError(header_line, f"blocks nest more than {MAX_BLOCK_DEPTH} deep")
        indent = lines[pos][1]
        self.scopes.append({})
        while pos < len(lines):
            line, this_indent, tokens = lines[pos]
            if this_indent < indent:
                break
            if this_indent > indent:
                raise CompileError(line, "this line is indented more than the lines before it")
            pos = self.statement(lines, pos + 1, Cursor(tokens, line), indent, level)
        self.scopes.pop()
        return pos

    def loop_block(self, lines, pos, c, indent, level, head, names=()):
        if self.loops >= MAX_LOOP_DEPTH:
            raise CompileError(c.line, f"loops nest more than {MAX_LOOP_DEPTH} deep")
        self.loops += 1
        pos = self.sub_block(lines, pos, c, indent, level, head, names)
        self.loops -= 1
        return pos

    def sub_block(self, lines, pos, c, indent, level, head, names=()):
        c.expect(":", "at the end of this line")
        if not c.done():
            raise CompileError(c.line, "put the block on the lines below, indented")
        self.emit(level, head + ":", c.line)
        self.scopes.append(dict(names))
        pos = self.block(lines, pos, indent, c.line, level + 1)
        self.scopes.pop()
        return pos

    # Statements -------------------------------------------------------------------------

    def statement(self, lines, pos, c, indent, level):
        """Translates one statement; pos is the line after it. Returns where to go on."""
        first = c.peek()
        word = first.text if first.kind == "name" else None
        if word in ("var", "let"):
            c.take()
            self.declaration(c, level, mutable=(word == "var"))
        elif word == "if":
            return self.if_chain(lines, pos, c, indent, level)
        elif word in ("elif", "else"):
            raise CompileError(c.line, f"`{word}` without an `if` before it")
        elif word == "while":
            c.take()
            cond = self.condition(c)
            pos = self.loop_block(lines, pos, c, indent, level, f"while {cond}")
        elif word == "for" or (word == "par" and c.at("for", 1)):
            return self.for_loop(lines, pos, c, indent, level)
        elif word in ("break", "continue"):
            c.take()
            c.expect_end()
            if not self.loops:
                raise CompileError(c.line, f"`{word}` outside a loop")
            self.emit(level, word, c.line)
        elif word == "return":
            self.return_statement(c, level)
        elif word == "fn":
            raise CompileError(c.line, "a function is defined at the top of a file, not inside "
                                       "another function")
        elif word == "const":
            raise CompileError(c.line, "`const` belongs at the top of a file; inside a function "
                                       "use `let`")
        elif word in NOT_YET:
            raise CompileError(c.line, not_yet(word))
        elif word is not None and c.peek(1) is not None and c.peek(1).text in ASSIGN_OPS:
            self.assignment(c, level)
        elif word is not None and c.at("(", 1):
            self.call_statement(c, level)
        else:
            raise CompileError(c.line, "this is not a statement: a line declares, assigns, "
                                       "calls a function or starts if, while or for")
        return pos

    def declaration(self, c, level, mutable):
        name_tok = c.take()
        if name_tok.kind != "name" or not plain_name(name_tok.text):
            raise CompileError(c.line, "expected a name after `var` or `let`")
        declared = self.type_after_colon(c)
        c.expect("=", f"after `{name_tok.text}`")
        value = self.expression(c)
        c.expect_end()
        if declared is not None and declared != value.kind:
            raise CompileError(c.line, f"`{name_tok.text}` is declared {declared} but gets "
                                       f"a value of type {value.kind}")
        py = self.declare(name_tok.text, value.kind, mutable, c.line)
        self.emit(level, f"{py} = {value.code}", c.line)
        if not value.plain():
            self.store_check(level, py, value.kind, c.line)

    @staticmethod
    def type_after_colon(c):
        if not c.accept(":"):
            return None
        type_tok = c.take()
        if type_tok.text not in TYPES:
            raise CompileError(c.line, f"Zovra has the types int, float, bool and str, not "
                                       f"`{type_tok.text}`")
        return type_tok.text

    def assignment(self, c, level):
        name = c.take().text
        op = c.take().text
        py, kind, mutable, _ = self.lookup(name, c.line)
        if not mutable and not any(name in scope for scope in self.scopes):
            # A file's top level allows no `var`: the value that changes lives in the function.
            raise CompileError(c.line, f"`{name}` can't change — it is a constant of the file; keep "
                                       f"the value that changes in a `var` inside the function "
                                       f"(`var n = {name}`)")
        if not mutable:
            raise CompileError(c.line, f"`{name}` can't change — declare it with `var` to "
                                       f"change it")
        value = self.expression(c)
        c.expect_end()
        if op != "=":
            value = self.binary(op[0], Value(py, kind), value, c.line)
        if value.kind != kind:
            raise CompileError(c.line, f"`{name}` is {kind} but gets a value of type "
                                       f"{value.kind}")
        self.emit(level, f"{py} = {value.code}", c.line)
        self.store_check(level, py, kind, c.line)

    def return_statement(self, c, level):
        c.take()
        func = self.func
        if func is None:
            raise CompileError(c.line, "`return` outside a function")
        if c.done():
            if func.result is not None:
                raise CompileError(c.line, f"`{func.name}` gives a {func.result}: write "
                                           f"`return` and the value")
            self.emit(level, "return", c.line)
            return
        if func.result is None:
            raise CompileError(c.line, f"`{func.name}` gives no value — declare it with "
                                       f"`-> TYPE` to return one")
        value = self.expression(c)
        c.expect_end()
        if value.kind != func.result:
            raise CompileError(c.line, f"`{func.name}` gives a {func.result}, not a "
                                       f"{value.kind}")
        self.emit(level, f"return {self.checked(value, c.line)}", c.line)

    def if_chain(self, lines, pos, c, indent, level):
        c.take()
        pos = self.sub_block(lines, pos, c, indent, level, f"if {self.condition(c)}")
        while pos < len(lines):
            line, this_indent, tokens = lines[pos]
            if this_indent != indent or tokens[0].text not in ("elif", "else"):
                break
            nc = Cursor(tokens, line)
            if nc.take().text == "elif":
                pos = self.sub_block(lines, pos + 1, nc, indent, level,
                                     f"elif {self.condition(nc)}")
            else:
                pos = self.sub_block(lines, pos + 1, nc, indent, level, "else")
                break
        return pos

    def for_loop(self, lines, pos, c, indent, level):
        c.accept("par")  # its iterations may run at once; in order they give the same result
        c.expect("for", "")
        name_tok = c.take()
        if name_tok.kind != "name" or not plain_name(name_tok.text):
            raise CompileError(c.line, "expected the loop variable's name after `for`")
        c.expect("in", f"after `{name_tok.text}`")
        start = self.expression(c)
        c.expect("..", "between the range's two ends (for i in 0..10:)")
        end = self.expression(c)
        bounds = [start, end]
        step = None
        if c.accept("step"):
            step = self.expression(c)
            bounds.append(step)
        if any(v.kind != "int" for v in bounds):
            raise CompileError(c.line, "a range needs whole numbers: its ends and its step")
        args = [self.checked(start, c.line), self.checked(end, c.line)]
        if step is not None:
            literal = re.fullmatch(r"-?[0-9]+", step.code)
            if literal and int(step.code) == 0:
                raise CompileError(c.line, "a range's step can't be 0")
            args.append(step.code if literal else f"zv_step({step.code}, {self.where(c.line)})")
        var = self.program.new_name("v", name_tok.text)
        return self.loop_block(lines, pos, c, indent, level,
                               f"for {var} in range({', '.join(args)})",
                               {name_tok.text: (var, "int", False, c.line)})

    def call_statement(self, c, level):
        name = c.take().text
        if name == "print":
            args = self.arguments(c)
            c.expect_end()
            texts = ", ".join(self.as_text(v, c.line) for v in args)
            self.emit(level, f"zv_print({texts})", c.line)
            return
        if name in self.program.funcs:
            value = self.user_call(name, c, as_value=False)
            c.expect_end()
            self.emit(level, value.code, c.line)
            return
        self.call(name, c)  # an unknown name is reported there
        raise CompileError(c.line, f"the value of `{name}(...)` is not used")

    # Expressions ------------------------------------------------------------------------

    def condition(self, c):
        value = self.expression(c)
        if value.kind != "bool":
            raise CompileError(c.line, f"a condition must be bool, not {value.kind}")
        return value.code

    def expression(self, c):
        if c.done():
            raise CompileError(c.line, "a value is missing here")
        return self.or_expr(c)

    def deeper(self, line):
        self.nesting += 1
        if self.nesting > MAX_NESTING:
            raise CompileError(line, "this expression nests too deeply")

    def or_expr(self, c):
        left = self.and_expr(c)
        while c.accept("or"):
            right = self.and_expr(c)
            need_bools("or", left, right, c.line)
            left = Value(f"{left.at(P_OR)} or {right.at(P_AND)}", "bool", P_OR)
        return left

    def and_expr(self, c):
        left = self.not_expr(c)
        while c.accept("and"):
            right = self.not_expr(c)
            need_bools("and", left, right, c.line)
            left = Value(f"{left.at(P_AND)} and {right.at(P_NOT)}", "bool", P_AND)
        return left

    def not_expr(self, c):
        if c.accept("not"):
            self.deeper(c.line)
            value = self.not_expr(c)
            self.nesting -= 1
            if value.kind != "bool":
                raise CompileError(c.line, f"`not` needs a bool, not {value.kind}")
            return Value(f"not {value.at(P_NOT)}", "bool", P_NOT)
        return self.comparison(c)

    def comparison(self, c):
        left = self.additive(c)
        t = c.peek()
        if t is None or t.kind != "op" or t.text not in COMPARISONS:
            return left
        c.take()
        right = self.additive(c)
        if left.kind != right.kind:
            raise CompileError(c.line, f"`{t.text}` compares values of one type, not "
                                       f"{left.kind} and {right.kind}")
        if t.text not in ("==", "!=") and left.kind not in ("int", "float"):
            raise CompileError(c.line, f"`{t.text}` compares numbers, not {left.kind}")
        nxt = c.peek()
        if nxt is not None and nxt.text in COMPARISONS:
            raise CompileError(c.line, "comparisons don't chain; join them with `and`")
        return Value(f"{left.at(P_ADD)} {t.text} {right.at(P_ADD)}", "bool", P_CMP)

    def additive(self, c):
        left = self.term(c)
        while c.peek() is not None and c.peek().kind == "op" and c.peek().text in "+-":
            op = c.take().text
            left = self.binary(op, left, self.term(c), c.line)
        return left

    def term(self, c):
        left = self.unary(c)
        while c.peek() is not None and c.peek().kind == "op" and c.peek().text in "*/%":
            op = c.take().text
            left = self.binary(op, left, self.unary(c), c.line)
        return left

    def unary(self, c):
        if c.accept("-"):
            self.deeper(c.line)
            value = self.unary(c)
            self.nesting -= 1
            if value.kind not in ("int", "float"):
                raise CompileError(c.line, f"`-` needs a number, not {value.kind}")
            return Value(f"-{value.at(P_NEG)}", value.kind, P_NEG)
        return self.atom(c)

    def atom(self, c):
        t = c.take()
        if t.kind == "int":
            if int(t.text) > MAX_INT:
                raise CompileError(t.line, f"{t.text} is beyond the whole numbers "
                                           f"(±{MAX_INT})")
            return Value(str(int(t.text)), "int")
        if t.kind == "float":
            number = float(t.text)
            if math.isinf(number):
                raise CompileError(t.line, f"{t.text} is beyond the floats")
            return Value(repr(number), "float")
        if t.kind == "str":
            return Value(ascii(t.value), "str")
        if t.kind == "op":
            if t.text == "(":
                self.deeper(t.line)
                inner = self.expression(c)
                c.expect(")", "to close the bracket")
                self.nesting -= 1
                return inner
            if t.text in "[{":
                raise CompileError(t.line, "lists and maps are not in this version of Zovra")
            raise CompileError(t.line, f"a value is missing before `{t.text}`")
        if t.text in ("true", "false"):
            return Value("True" if t.text == "true" else "False", "bool")
        if c.at("("):
            return self.call(t.text, c)
        if t.text in NOT_YET:
            raise CompileError(t.line, not_yet(t.text))
        if t.text in RESERVED_NAMES:
            raise CompileError(t.line, f"`{t.text}` can't stand here")
        py, kind, _, _ = self.lookup(t.text, t.line)
        return Value(py, kind)

    def arguments(self, c):
        c.expect("(", "")
        args = []
        if c.accept(")"):
            return args
        self.deeper(c.line)
        while True:
            args.append(self.expression(c))
            if c.accept(")"):
                self.nesting -= 1
                return args
            c.expect(",", "between two values")

    def user_call(self, name, c, as_value=True):
        func = self.program.funcs[name]
        line = c.line
        args = self.arguments(c)
        if len(args) != len(func.params):
            raise CompileError(line, f"`{func.signature()}` takes {len(func.params)} "
                                     f"value{'s' if len(func.params) != 1 else ''}, not "
                                     f"{len(args)}")
        for n, (arg, (pname, ptype)) in enumerate(zip(args, func.params), 1):
            if arg.kind != ptype:
                raise CompileError(line, f"`{name}` takes a {ptype} as `{pname}` (value {n}), "
                                         f"not a {arg.kind}")
        if as_value and func.result is None:
            raise CompileError(line, f"`{name}` gives no value")
        code = ", ".join(self.checked(a, line) for a in args)
        return Value(f"{self.program.func_name(name)}({code})", func.result)

    def call(self, name, c):
        if name in self.program.funcs:
            return self.user_call(name, c)
        if name not in BUILTINS:
            if name in RESERVED_NAMES and name not in TYPES:
                raise CompileError(c.line, f"`{name}` is not a function")
            raise CompileError(c.line, f"unknown function `{name}`")
        if name == "print":
            raise CompileError(c.line, "`print` gives no value")
        line = c.line
        args = self.arguments(c)
        want = len(BUILTINS[name][0])
        if len(args) != want:
            raise CompileError(line, f"`{name}` takes {want} value{'s' if want != 1 else ''}, "
                                     f"not {len(args)}")
        for arg, kinds in zip(args, BUILTINS[name][0]):
            if arg.kind not in kinds:
                raise CompileError(line, f"`{name}` needs {' or '.join(kinds)}, not {arg.kind}")
        return getattr(self, "builtin_" + name)(args, line)

    # One method per built-in of BUILTINS.

    def builtin_str(self, args, line):
        return Value(self.as_text(args[0], line), "str")

    def builtin_int(self, args, line):
        (x,) = args
        return x if x.kind == "int" else Value(f"zv_toint({x.code}, {self.where(line)})", "int")

    def builtin_float(self, args, _line):
        (x,) = args
        return x if x.kind == "float" else Value(f"float({x.code})", "float")

    def builtin_rand(self, args, _line):
        return Value(f"zv_rand({args[0].code})", "float")

    def builtin_clock(self, _args, _line):
        return Value("zv_clock()", "float")

    def builtin_sqrt(self, args, line):
        return Value(f"zv_sqrt({args[0].code}, {self.where(line)})", "float")

    def builtin_abs(self, args, _line):
        return Value(f"abs({args[0].code})", args[0].kind)

    def builtin_min(self, args, line):
        return self.pair("min", args, line)

    def builtin_max(self, args, line):
        return self.pair("max", args, line)

    def builtin_len(self, args, _line):
        return Value(f"len({args[0].code})", "int")

    @staticmethod
    def pair(name, args, line):
        a, b = args
        if a.kind != b.kind:
            raise CompileError(line, f"`{name}` needs two values of one type, not {a.kind} and "
                                     f"{b.kind}")
        return Value(f"{name}({a.code}, {b.code})", a.kind)

    def binary(self, op, left, right, line):
        if left.kind != right.kind:
            raise CompileError(line, f"`{op}` needs two values of one type, not {left.kind} and "
                                     f"{right.kind} — convert one with float(...) or int(...)")
        kind = left.kind
        if op == "+" and kind == "str":
            return Value(f"{left.at(P_ADD)} + {right.at(P_MUL)}", "str", P_ADD)
        if kind not in ("int", "float"):
            raise CompileError(line, f"`{op}` needs numbers, not {kind}")
        if op in "+-":
            return Value(f"{left.at(P_ADD)} {op} {right.at(P_MUL)}", kind, P_ADD)
        if op == "*":
            return Value(f"{left.at(P_MUL)} * {right.at(P_NEG)}", kind, P_MUL)
        if op == "%" and kind != "int":
            raise CompileError(line, "`%` needs whole numbers")
        if kind == "float":
            return Value(f"zv_fdiv({left.code}, {right.code}, {self.where(line)})", "float")
        helper = "zv_idiv" if op == "/" else "zv_imod"
        return Value(f"{helper}({left.code}, {right.code}, {self.where(line)})", "int")

    def as_text(self, value, line):
        if value.kind == "str":
            return value.code
        if value.kind == "bool":
            return f"('true' if {value.at(P_OR)} else 'false')"
        if value.kind == "int":
            return f"zv_istr({value.code}, {self.where(line)})"
        return f"zv_fstr({value.code})"


def need_bools(op, left, right, line):
    if left.kind != "bool" or right.kind != "bool":
        raise CompileError(line, f"`{op}` needs two bools, not {left.kind} and {right.kind}")


def plain_name(name):
    return name not in RESERVED_NAMES and len(name) <= 64


def not_yet(word):
    return f"`{word}` is reserved for a later version of Zovra; this one doesn't have it"


class Program:
    """The translation of a whole project: every .zv file, main first."""

    def __init__(self, files, main):
        self.files = files
        self.main = main
        self.paths = [main] + sorted((p for p in files if p != main and p.endswith(".zv")),
                                     key=lambda p: p.encode("utf-8"))
        self.funcs = {}       # name -> Func
        self.consts = {}      # name -> (Python name, type, False, line)
        self.count = 0
        self.problems = {}    # path -> its first problem

    def new_name(self, prefix, name):
        self.count += 1
        return f"{prefix}_{name}_{self.count}"

    @staticmethod
    def func_name(name):
        return f"f_{name}"

    def fail(self, path, error):
        self.problems.setdefault(path, f"{path}:{error.line}: {error.message}")

    def build(self):
        """(problems, script)."""
        tops = {}
        for path in self.paths:
            try:
                tops[path] = top_level(logical_lines(self.files[path]))
            except CompileError as e:
                self.fail(path, e)
        for path, items in tops.items():
            try:
                for kind, line, tokens, body in items:
                    if kind == "fn":
                        self.add_func(path, line, tokens, body)
            except CompileError as e:
                self.fail(path, e)
        if "main" not in self.funcs and self.main not in self.problems:
            self.fail(self.main, CompileError(1, "there is no `fn main():` — that's where a "
                                                 "program starts"))
        start = Unit(self, self.main)
        for path, items in tops.items():
            start.path = path
            try:
                for kind, line, tokens, _ in items:
                    if kind == "const" and path not in self.problems:
                        self.add_const(start, Cursor(tokens, line))
            except CompileError as e:
                self.fail(path, e)
        units = []
        for func in self.funcs.values():
            if func.path in self.problems:
                continue
            unit = Unit(self, func.path, func)
            try:
                self.translate_func(unit)
                units.append(unit)
            except CompileError as e:
                self.fail(func.path, e)
        if self.problems:
            return [self.problems[p] for p in self.paths if p in self.problems], None
        return self.assemble(units, start)

    def add_func(self, path, line, tokens, body):
        c = Cursor(tokens, line)
        c.take()
        name_tok = c.take()
        name = name_tok.text
        if name_tok.kind != "name" or not plain_name(name):
            raise CompileError(line, "expected the function's name after `fn`")
        if name in BUILTINS:
            raise CompileError(line, f"`{name}` is a built-in function; choose another name")
        if name == "main" and path != self.main:
            raise CompileError(line, f"`fn main():` belongs in {self.main}")
        if name in self.funcs:
            other = self.funcs[name]
            raise CompileError(line, f"`{name}` is already defined ({other.path}:{other.line})")
        c.expect("(", f"after `fn {name}`")
        params = []
        if not c.accept(")"):
            while True:
                p = c.take()
                if p.kind != "name" or not plain_name(p.text):
                    raise CompileError(line, "expected a parameter's name")
                if any(p.text == q for q, _ in params):
                    raise CompileError(line, f"`{p.text}` is already a parameter of `{name}`")
                c.expect(":", f"and the type of `{p.text}` (like `{p.text}: int`)")
                kind = c.take().text
                if kind not in TYPES:
                    raise CompileError(line, f"Zovra has the types int, float, bool and str, "
                                             f"not `{kind}`")
                params.append((p.text, kind))
                if c.accept(")"):
                    break
                c.expect(",", "between two parameters")
        result = None
        if c.accept("->"):
            result = c.take().text
            if result not in TYPES:
                raise CompileError(line, f"Zovra has the types int, float, bool and str, not "
                                         f"`{result}`")
        c.expect(":", "at the end of this line")
        c.expect_end()
        if name == "main":
            if params or result:
                raise CompileError(line, "`main` takes no values and gives none: `fn main():`")
        if not body:
            raise CompileError(line, "this block is empty — indent its lines below it")
        self.funcs[name] = Func(name, params, result, path, line, body)

    def add_const(self, unit, c):
        c.take()
        name_tok = c.take()
        if name_tok.kind != "name" or not plain_name(name_tok.text):
            raise CompileError(c.line, "expected a name after `const`")
        declared = unit.type_after_colon(c)
        c.expect("=", f"after `{name_tok.text}`")
        value = unit.expression(c)
        c.expect_end()
        if declared is not None and declared != value.kind:
            raise CompileError(c.line, f"`{name_tok.text}` is declared {declared} but gets a "
                                       f"value of type {value.kind}")
        if name_tok.text in self.consts:
            raise CompileError(c.line, f"`{name_tok.text}` is already a constant")
        py = self.new_name("c", name_tok.text)
        unit.emit(1, f"{py} = {value.code}", c.line)
        unit.store_check(1, py, value.kind, c.line)
        self.consts[name_tok.text] = (py, value.kind, False, c.line)

    def translate_func(self, unit):
        func = unit.func
        names = [unit.declare(n, t, False, func.line) for n, t in func.params]
        unit.emit(0, f"def {self.func_name(func.name)}({', '.join(names)}):", func.line)
        unit.block(func.body, 0, 0, func.line, 1)
        if func.result is not None:
            ended = ascii(f"`{func.name}` ended without returning a value")
            unit.emit(1, f"zv_die({unit.where(func.line)}, {ended})", func.line)

    def assemble(self, units, start):
        lines = [(text, None) for text in PROGRAM_HEAD.split("\n")]

        def add(unit):
            for level, text, line, path in unit.out:
                lines.append(("    " * level + text, f"{path}:{line}"))
            lines.append(("", None))

        for unit in units:
            add(unit)
        consts = [py for py, _, _, _ in self.consts.values()]
        lines.append(("def zv_start():", None))
        if consts:
            lines.append(("    global " + ", ".join(consts), None))
        add(start)
        lines.insert(len(lines) - 1, (f"    {self.func_name('main')}()", None))
        where = {n: w for n, (_, w) in enumerate(lines, 1) if w is not None}
        lines.append((f"zv_run(zv_start, {ascii(where)}, {ascii(self.main)})", None))
        script = "\n".join(text for text, _ in lines) + "\n"
        if len(script.encode("utf-8")) > MAX_PROGRAM:
            return [f"{self.main}:1: this program is too big to build"], None
        try:
            compile(script, "<zovra>", "exec")
        except (SyntaxError, RecursionError, MemoryError, ValueError) as e:
            at = where.get(getattr(e, "lineno", None) or 0, f"{self.main}:1")
            return [f"{at}: this nests too deeply to build"], None
        return [], script


def top_level(lines):
    """[(kind, line, tokens, body lines)] of one file: its functions and constants."""
    items = []
    pos = 0
    while pos < len(lines):
        line, indent, tokens = lines[pos]
        pos += 1
        if indent != 0:
            raise CompileError(line, "this line is indented, but no block opens before it")
        word = tokens[0].text if tokens[0].kind == "name" else None
        if word == "fn":
            body = []
            while pos < len(lines) and lines[pos][1] > 0:
                body.append(lines[pos])
                pos += 1
            items.append(("fn", line, tokens, body))
        elif word == "const":
            items.append(("const", line, tokens, None))
        elif word in NOT_YET:
            raise CompileError(line, not_yet(word))
        else:
            raise CompileError(line, "only `fn` and `const` stand at the top of a file; "
                                     "statements go inside a function such as `fn main():`")
    return items


# [SECTION] The runtime
#
# The head of every program. The file is a shell script that hands itself to Python: to sh
# the second line runs python3 on this file; to Python it is a string.

PROGRAM_HEAD = f'''#!/bin/sh
\'\'\'\'exec /usr/bin/python3 -I -S -B -- "$0" "$@" # \'\'\'
# Built by the local Zovra Core from the project's .zv files.
import math
import sys
import threading
import time

_clock = time.perf_counter
_t0 = _clock()
_sin = math.sin
_w = sys.stdout.write


class ZvStop(Exception):
    pass


def zv_die(where, message):
    raise ZvStop(where, message)


def zv_int(x, where):
    if {MIN_INT} <= x <= {MAX_INT}:
        return x
    zv_die(where, "whole number out of range")


def zv_istr(x, where):
    return str(zv_int(x, where))


def zv_fstr(x):
    text = repr(x)
    # repr leaves the point out of an exponent form (1e+20); a Zovra float always shows one.
    if "e" in text and "." not in text:
        mantissa, exponent = text.split("e")
        text = mantissa + ".0e" + exponent
    return text


def zv_idiv(a, b, where):
    if b == 0:
        zv_die(where, "division by zero")
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def zv_imod(a, b, where):
    if b == 0:
        zv_die(where, "division by zero")
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def zv_fdiv(a, b, where):
    if b == 0.0:
        zv_die(where, "division by zero")
    return a / b


def zv_toint(x, where):
    if math.isnan(x) or math.isinf(x):
        zv_die(where, "can't make a whole number of " + repr(x))
    return zv_int(int(x), where)


def zv_sqrt(x, where):
    if x < 0.0:
        zv_die(where, "square root of a negative number (" + repr(x) + ")")
    return math.sqrt(x)


def zv_step(s, where):
    if s == 0:
        zv_die(where, "a range's step can't be 0")
    return zv_int(s, where)


def zv_rand(n):
    h = _sin(n * 12.9898 + 78.233) * 43758.5453
    h -= int(h)
    return h + 1.0 if h < 0.0 else h


def zv_clock():
    return _clock() - _t0


def zv_print(*parts):
    _w(" ".join(parts) + "\\n")


def zv_run(start, where, main):
    """Runs the program on a thread with room for deep calls; a runtime error stops it with
    exit status 101 and its report on standard error."""
    stopped = []

    def at(error):
        found = main + ":0"
        tb = error.__traceback__
        while tb is not None:
            if tb.tb_frame.f_code.co_filename == __file__:
                found = where.get(tb.tb_lineno, found)
            tb = tb.tb_next
        return found

    def body():
        try:
            start()
        except ZvStop as e:
            stopped.append(e.args)
        except RecursionError as e:
            stopped.append((at(e), "calls nest more than {MAX_CALL_DEPTH} deep"))
        except ZeroDivisionError as e:
            stopped.append((at(e), "division by zero"))
        except OverflowError as e:
            stopped.append((at(e), "number out of range"))
        except MemoryError as e:
            stopped.append((at(e), "out of memory"))
        except BrokenPipeError:
            stopped.append(None)
        except Exception as e:  # a fault of this compiler, not of the program
            stopped.append((at(e), "the program failed: " + type(e).__name__))

    sys.setrecursionlimit({MAX_CALL_DEPTH} + 100)
    threading.stack_size(64 * 1024 * 1024)
    runner = threading.Thread(target=body)
    runner.start()
    runner.join()
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        stopped.append(None)
    if stopped and stopped[0] is not None:
        sys.stderr.write("Zovra runtime error at %s: %s\\n" % stopped[0])
        sys.stderr.flush()
        sys.exit(101)
    sys.exit(0)

'''

# [SECTION] Built-ins and the guide
#
# The guide that /v1/guide serves is made here from the same table of built-ins that the
# translation uses, and every example in it is compiled and run by the tests.

NUMBERS = ("int", "float")
ANY = TYPES
BUILTINS = {  # name -> (types each value may have, how the guide writes it, what it does)
    "print": ((), "print(a, b, …)", "writes its values separated by one blank and ends the "
                                    "line; floats always show a point (3.0), bools print as "
                                    "true and false; print() writes an empty line"),
    "str": ((ANY,), "str(v) -> str", "any value as text, as print writes it"),
    "int": ((NUMBERS,), "int(x) -> int", "a float cut toward zero (int(-2.9) is -2)"),
    "float": ((NUMBERS,), "float(n) -> float", "a whole number as a float"),
    "rand": ((("int",),), "rand(n: int) -> float",
             "a float from 0 up to 1, always the same for the same n"),
    "clock": ((), "clock() -> float", "seconds since the program started"),
    "sqrt": ((("float",),), "sqrt(x: float) -> float",
             "the square root; of a negative number it stops the program"),
    "abs": ((NUMBERS,), "abs(x)", "the number without its sign, of the type it has"),
    "min": ((NUMBERS, NUMBERS), "min(a, b)", "the smaller of two numbers of one type"),
    "max": ((NUMBERS, NUMBERS), "max(a, b)", "the larger of two numbers of one type"),
    "len": ((("str",),), "len(s: str) -> int", "the number of characters of a text"),
}

# (what it shows, the program, what it prints); the tests run each one.
GUIDE_EXAMPLES = [
    ("Variables, types and print", '''\
fn main():
    var total = 0              # a variable: an int
    let name = "Zovra"         # a constant: a str
    var ratio: float = 0.5     # the type may be written: int, float, bool or str
    total += 7
    ratio = ratio * 3.0
    print("hello from", name, total, ratio, total > 3)
    print(7 / 2, -7 / 2, 7 % 3, 7.0 / 2.0, float(total) / 2.0, int(2.9))
    print("len " + str(len(name)), sqrt(2.0), abs(-3), min(2, 5), max(1.5, 0.5))
''', "hello from Zovra 7 1.5 true\n3 -3 1 3.5 3.5 2\nlen 5 1.4142135623730951 3 2 1.5\n"),
    ("Loops and conditions", '''\
fn main():
    var sum = 0
    for i in 0..10:            # i = 0, 1, …, 9
        if i % 2 == 0:
            sum += i
        elif i == 7:
            continue
        else:
            sum -= 1
    for i in 10..0 step -3:    # 10, 7, 4, 1
        sum += i
    var n = 0
    while true:
        n += 1
        if n >= 3 and not (sum < 0):
            break
    print(sum, n)
''', "38 3\n"),
    ("Functions, recursion and constants", '''\
const LIMIT = 10

fn fib(n: int) -> int:
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)

fn greet(who: str):
    print("hello,", who)

fn main():
    greet("world")
    for i in 0..LIMIT:
        if fib(i) > 20:
            print("first above 20:", fib(i), "at", i)
            return
''', "hello, world\nfirst above 20: 21 at 8\n"),
    ("Timing a parallel loop", '''\
fn main():
    let n = 100000
    let t0 = clock()
    var hits = 0
    par for i in 0..n:
        let x = rand(2 * i)
        let y = rand(2 * i + 1)
        if x * x + y * y < 1.0:
            hits += 1
    let pi = 4.0 * float(hits) / float(n)
    print("pi is near 3.14:", pi > 3.1 and pi < 3.2, "timed:", clock() - t0 >= 0.0)
''', "pi is near 3.14: true timed: true\n"),
]


def guide_text():
    parts = [GUIDE_INTRO]
    for title, source, output in GUIDE_EXAMPLES:
        parts.append(f"### {title}\n\n```zv\n{source}```\n\nprints:\n\n```\n{output}```\n")
    parts.append(GUIDE_LANGUAGE)
    parts.append("## Built-in functions\n\n" + "".join(
        f"- `{shown}`: {what}.\n" for shown, what in (v[1:] for v in BUILTINS.values())))
    parts.append(GUIDE_ERRORS)
    return "\n".join(parts)


GUIDE_INTRO = """# Zovra — the local Zovra Core's guide

This guide comes from the local Zovra Core. Its compiler takes everything this guide
describes; anything else is refused with the file, the line and what is wrong, such as
"main.zv:6: unknown function `sqr`".

## Examples
"""

GUIDE_LANGUAGE = f"""## The language

- A program is every .zv file of the project. `fn main():` in main.zv is where it starts;
  any file (lib/util.zv, …) may add functions and constants, and every file sees them all —
  no `use` is needed.
- A block is the lines below a line that ends in ":", indented with spaces. "#" starts a
  comment that runs to the end of the line. A line continues while a bracket is open.
- At the top of a file stand only functions and constants:
  `fn name(a: int, b: str) -> float:` (the parameters' types are written; `-> TYPE` only when
  it gives a value) and `const NAME = VALUE` (it may use the constants above it).
- Values: int (whole numbers from {MIN_INT} to {MAX_INT}), float (1.0, 2.5e3),
  bool (true, false) and str ("text" with the escapes \\n \\t \\r \\\\ \\" \\0).
- `var name = value` declares a variable, `let name = value` a name that can't change; both
  may write the type (`var x: float = 0.5`). A name lives in the block that declares it.
  Parameters and loop variables can't change.
- Assignment: `x = value` and `x += value` (also -= *= /= %=).
- Operators: + - * / % on numbers of one type (% on whole numbers; / of two ints cuts toward
  zero, and % takes the sign of the left value), + joins two texts, comparisons == != < <= >
  >= (<, <=, >, >= on numbers) and `and`, `or`, `not` on bools. Comparisons don't chain.
- Types never mix on their own: 1 + 2.0 is refused; write float(n) or int(x).
- `if` / `elif` / `else`, `while COND:`, `for i in A..B:` (A up to B, B excluded) with an
  optional `step S` (a whole number, not 0; a negative step counts down), `break`, `continue`.
- `par for` is a `for` whose iterations may run at the same time; the result is the one of
  running them in order.
- `return value` gives a function's value; `return` alone leaves a function that gives none
  (or ends main). A function that gives a value and reaches its end without `return` stops
  the program. A call of a function that gives no value is a line of its own.
- Calls may nest (recursion) up to {MAX_CALL_DEPTH} deep, blocks up to {MAX_BLOCK_DEPTH} and
  loops up to {MAX_LOOP_DEPTH}; brackets and signs inside one expression up to {MAX_NESTING}.
- Not in this version: lists, maps, `struct`, `gpu`, `use`, `mut` and `export`.
"""

GUIDE_ERRORS = """
## Runtime errors

A runtime error stops the program with exit status 101 and the line
"Zovra runtime error at FILE:LINE: MESSAGE" on standard error: a division by zero, a whole
number beyond the range above being stored, passed, returned or printed, int() of an
infinite float, a step of 0, the square root of a negative number, calls nested too deep.
"""

GUIDE = guide_text()

# [SECTION] The front end of check, autocheck and compile
#
# One pass for all three calls, so a check passes exactly the projects a compile builds, with
# the same messages.

def front_end(files, main):
    """(problems, script): the lexical check of every file, then the translation of every
    .zv file; script is None whenever there is a problem."""
    problems = lexical_check(files, main)
    if problems:
        return problems, None
    return Program(files, main).build()


def check_project(files, main):
    """The messages of a check: what a compile of the same files would report."""
    return front_end(files, main)[0]


def compile_project(files, main):
    """The reply of /v1/compile: {"ok": true, "program": base64} or {"ok": false, "messages"}."""
    problems, script = front_end(files, main)
    if problems:
        return {"ok": False, "messages": "\n".join(problems)}
    return {"ok": True, "program": base64.b64encode(script.encode("utf-8")).decode("ascii")}
