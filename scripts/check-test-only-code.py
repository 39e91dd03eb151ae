#!/usr/bin/env python3
"""Code only the tests call: functions the program's headers declare (at namespace scope and as
members of classes, inline ones and each overload too) that no program source calls, only the
tests (or nothing at all). A test reaches the code the program runs; a function kept for the
tests alone is a second way in that the program never takes.

A declaration counts as used when a program source that can see it (the header's own source,
or a file that includes the header, directly or not) names it outside a declaration or
definition. A call of an overloaded name counts for the overloads its number of arguments
fits; a member counts where its class is named or in the class's own files, so a namesake
elsewhere does not hide it. An override is used when what it overrides is.

The few seams the tests are meant to have are listed in scripts/test-only-seams.txt, each with
the reason it stays; an entry the program uses (or that names nothing) is stale and fails too.

  check-test-only-code.py              check the tree
  check-test-only-code.py --self-test  show that the check finds planted test-only code
"""
import os
import re
import shutil
import sys
import tempfile

SOURCE_EXT = ('.h', '.hpp', '.cc', '.cpp')
HEADER_EXT = ('.h', '.hpp')
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|[A-Za-z_]\w*|::|->|\.\.\.|\S')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
DIRECTIVE = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
NAME = re.compile(r'[A-Za-z_]\w*$')
# Words that are not a function's name, and names the language calls without naming them.
NOT_NAMES = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'static_assert', 'noexcept',
    'operator', 'new', 'delete', 'catch', 'throw', 'typeid', 'alignas', 'requires', 'co_await', 'main',
    'begin', 'end', 'size', 'data', 'swap', 'get', 'hash', 'allocate', 'deallocate', 'construct', 'destroy'}
MODIFIERS = ('const', 'noexcept', 'override', 'final', '&', '&&', 'volatile')


def tokens(text):
    return TOKEN.findall(DIRECTIVE.sub('', COMMENT.sub(' ', text)))


def close_of(toks, at, open_='(', close=')'):
    depth = 0
    for i in range(at, len(toks)):
        if toks[i] == open_:
            depth += 1
        elif toks[i] == close:
            depth -= 1
            if depth == 0:
                return i
    return len(toks) - 1


def arity(params):
    """(least, most) arguments of a parameter list's tokens; most is None for a variadic one."""
    if not params or params == ['void']:
        return 0, 0
    parts, depth, cur = [], 0, []
    for t in params:
        if t in '(<[{':
            depth += 1
        elif t in ')>]}':
            depth -= 1
        if t == ',' and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    parts.append(cur)
    if parts[-1] == ['...']:
        return len(parts) - 1 - sum('=' in p for p in parts), None
    return len(parts) - sum('=' in p for p in parts), len(parts)


def call_arguments(toks, at):
    """The number of arguments of a call whose '(' is at `at`."""
    end = close_of(toks, at)
    inner = toks[at + 1:end]
    if not inner:
        return 0
    depth, n = 0, 1
    for t in inner:
        if t in '([{':
            depth += 1
        elif t in ')]}':
            depth -= 1
        elif t == ',' and depth == 0:
            n += 1
    return n


class Declaration:
    def __init__(self, name, cls, path, least, most, override):
        self.name, self.cls, self.path = name, cls, path
        self.least, self.most, self.override = least, most, override

    def fits(self, n):
        return n >= self.least and (self.most is None or n <= self.most)

    def key(self):
        return f'{self.cls}::{self.name}' if self.cls else self.name


def parse(toks):
    """Declarations (name, class, arity, override) at namespace and class scope, and the token
    positions that declare or define a function (not uses of it)."""
    found, own = [], set()
    scopes = [('namespace', None)]
    stmt_start = 0
    i = 0
    while i < len(toks):
        t = toks[i]
        if t in (';', '{', '}') or (t == ':' and i > 0 and toks[i - 1] in ('public', 'private', 'protected')):
            stmt = toks[stmt_start:i]
            kind, _ = scopes[-1]
            decl = function_in(stmt) if kind in ('namespace', 'class') else None
            if decl:
                at, name, least, most, override, qualifier = decl
                own.add(stmt_start + at)
                if not qualifier and kind == 'class' or not qualifier and kind == 'namespace':
                    found.append((name, scopes[-1][1] if kind == 'class' else None, least, most, override))
            if t == '{':
                if decl:
                    # A function's body: skipped whole (what it names are uses).
                    i = close_of(toks, i, '{', '}')
                elif 'namespace' in stmt or (stmt[:1] == ['extern'] and stmt[1:2] and stmt[1].startswith('"')):
                    scopes.append(('namespace', None))
                elif any(k in stmt for k in ('class', 'struct', 'union')) and '(' not in stmt and '=' not in stmt:
                    names = [s for s in stmt if NAME.match(s) and s not in ('class', 'struct', 'union', 'final')]
                    colon = stmt.index(':') if ':' in stmt else len(stmt)
                    names = [s for s in stmt[:colon] if NAME.match(s) and s not in ('class', 'struct', 'union',
                                                                                     'final', 'alignas')]
                    scopes.append(('class', names[-1] if names else None))
                else:
                    i = close_of(toks, i, '{', '}')
            elif t == '}' and len(scopes) > 1:
                scopes.pop()
            stmt_start = i + 1
        i += 1
    return found, own


def function_in(stmt):
    """(position of the name, name, least, most, override, qualifier) when `stmt` declares or
    defines a function; None otherwise."""
    offset = 0
    while stmt[:1] == ['template'] and stmt[1:2] == ['<']:
        cut = close_of(stmt, 1, '<', '>') + 1
        stmt = stmt[cut:]
        offset += cut
    depth = 0
    for i, t in enumerate(stmt):
        if t == '<':
            depth += 1
        elif t == '>' and depth:
            depth -= 1
        elif t in ('=', 'friend', 'using', 'typedef', 'return', 'operator', '~'):
            return None
        elif t == '(' and depth == 0:
            if i < 2 or not NAME.match(stmt[i - 1]) or stmt[i - 1] in NOT_NAMES:
                return None
            name = stmt[i - 1]
            before = stmt[:i - 1]
            qualifier = bool(before) and before[-1] == '::'
            lead = [b for b in before if b not in ('::',)]
            if qualifier:
                lead = before[:-2] if len(before) >= 2 else []
            if not any(NAME.match(b) and b not in ('virtual', 'static', 'inline', 'explicit', 'constexpr', 'extern')
                       for b in lead):
                return None  # a constructor, a macro, a call
            end = close_of(stmt, i)
            rest = stmt[end + 1:]
            if rest and rest[0] == '(':
                return None  # a variable of function-pointer type, or a macro's second list
            if 'delete' in rest or 'default' in rest:
                return None
            least, most = arity(stmt[i + 1:end])
            return (i - 1 + offset, name, least, most, 'override' in rest or 'final' in rest, qualifier)
    return None


def walk(root):
    out = []
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == '.':
            dirs[:] = [d for d in dirs if d != '.git' and not d.startswith('build')]
        out += [os.path.relpath(os.path.join(base, f), root).replace(os.sep, '/')
                for f in files if f.endswith(SOURCE_EXT)]
    return out


def is_test(rel):
    parts = rel.split('/')
    # The simulated scanners are the tests' own devices, attached through the device seam.
    return parts[0] == 'tests' or parts[:2] == ['platform', 'sim']


def stem(rel):
    return os.path.splitext(rel)[0]


def findings(root):
    texts = {}
    for rel in walk(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            texts[rel] = f.read()
    program = [r for r in texts if not is_test(r)]
    direct = {}
    for rel, text in texts.items():
        here = os.path.dirname(rel)
        inc = set()
        for name in INCLUDE.findall(text):
            for cand in (name, os.path.normpath(os.path.join(here, name)).replace(os.sep, '/')):
                if cand in texts:
                    inc.add(cand)
                    break
        direct[rel] = inc
    seen_memo = {}

    def sees(rel):
        if rel in seen_memo:
            return seen_memo[rel]
        seen_memo[rel] = set()
        out, stack = {rel}, [rel]
        while stack:
            for n in direct.get(stack.pop(), ()):
                if n not in out:
                    out.add(n)
                    stack.append(n)
        seen_memo[rel] = out
        return out

    toks = {r: tokens(texts[r]) for r in texts}
    decls = []
    own = {}
    for rel in program:
        found, positions = parse(toks[rel])
        own[rel] = positions
        if rel.endswith(HEADER_EXT):
            decls += [Declaration(n, c, rel, lo, hi, ov) for n, c, lo, hi, ov in found]
    by_name = {}
    for d in decls:
        by_name.setdefault(d.name, []).append(d)
    used = set()
    classes = {d.cls for d in decls if d.cls}
    naming = {c: set() for c in classes}
    for rel in texts:
        for c in classes.intersection(toks[rel]):
            naming[c].add(rel)
    for rel in program:
        visible = sees(rel)
        ts = toks[rel]
        for i, t in enumerate(ts):
            if t not in by_name or i in own[rel]:
                continue
            if i > 0 and ts[i - 1] in ('~',):
                continue
            cands = [d for d in by_name[t] if d.path in visible or stem(d.path) == stem(rel)]
            # A member is reached where its class is named: in the file, or in a header it sees
            # other than the class's own (where a member of that class is declared, say).
            members = [d for d in cands if d.cls and (stem(d.path) == stem(rel) or rel in naming[d.cls] or
                                                      any(h != d.path for h in naming[d.cls] & visible))]
            free = [d for d in cands if not d.cls]
            cands = members + free
            if i + 1 < len(ts) and ts[i + 1] == '(':
                n = call_arguments(ts, i + 1)
                fitting = [d for d in cands if d.fits(n)]
                cands = fitting or cands
            used.update(id(d) for d in cands)
    test_words = set()
    for rel in texts:
        if is_test(rel):
            test_words.update(toks[rel])
    # An override is used when the function it overrides is: the program calls it through
    # the base.
    unused = [d for d in decls if id(d) not in used and not d.override]
    seams, bad_entries = read_seams(root)
    found = []
    matched = set()
    for d in unused:
        entry = next((e for e in (d.key(), d.name) if e in seams), None)
        if entry:
            matched.add(entry)
            continue
        found.append(f'{d.path}: {d.key()} ' + ('(called by tests only)' if d.name in test_words else '(used nowhere)'))
    for entry in sorted(seams):
        if entry not in matched:
            found.append(f'scripts/test-only-seams.txt: {entry} (stale: the program uses it, or nothing of that name '
                         f'is declared)')
    found += bad_entries
    return sorted(set(found))


def read_seams(root):
    seams, bad = {}, []
    path = os.path.join(root, 'scripts', 'test-only-seams.txt')
    if not os.path.exists(path):
        return seams, bad
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith('#'):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2 or not parts[1].strip():
                bad.append(f'scripts/test-only-seams.txt: {parts[0]} (no reason given why it stays)')
            seams[parts[0]] = parts[1].strip() if len(parts) > 1 else ''
    return seams, bad


def self_test():
    root = tempfile.mkdtemp()
    try:
        def put(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        # Planted: a seam for the tests, a function nothing calls, a global setter pair.
        put('app/batch/BatchEngine.h', 'void SetBatchTransforms(const BatchTransforms& t);\n'
            'const BatchTransforms& GetBatchTransforms();\nEntryReport RunBatchStep(int index);\n')
        put('app/batch/BatchEngine.cpp', '#include "app/batch/BatchEngine.h"\n'
            'void SetBatchTransforms(const BatchTransforms& t) { g = t; }\n'
            'const BatchTransforms& GetBatchTransforms() { return g; }\n'
            'EntryReport RunBatchStep(int index) { return {}; }\n')
        put('app/batch/BatchFile.h', 'const std::vector<std::string>& SaveAsFormatNames(int kind);\n')
        put('app/batch/BatchFile.cpp', 'const std::vector<std::string>& SaveAsFormatNames(int kind) { return x; }\n')
        put('app/CommandLine.h', '// Whether the text is UTF-8.\nbool IsValidUtf8(std::string_view text);\n'
            'std::string PrintableFileName(std::string_view name);\n')
        put('app/CommandLine.cpp', 'bool IsValidUtf8(std::string_view text) {\n  return true;\n}\n'
            'std::string PrintableFileName(std::string_view name) { return std::string(name); }\n')
        put('app/gui/MainFrame.h', 'class CMainFrame {\n public:\n  int StartScanScsi();\n  void StopScanScsi();\n};\n')
        put('app/gui/MainFrameScsi.cpp', '#include "app/gui/MainFrame.h"\nint CMainFrame::StartScanScsi() {\n'
            '  return 0;\n}\nvoid CMainFrame::StopScanScsi() {}\nvoid Stop(CMainFrame& f) { f.StopScanScsi(); }\n')
        # Planted: a member function of another class, an inline function in a header, a
        # test-only overload, a test-only namesake of a used function, a lower-case name.
        put('engine/Ring.h', 'namespace orb {\nclass Ring {\n public:\n  void Push(int v);\n'
            '  void Clear() { n_ = 0; }\n private:\n  int n_ = 0;\n};\n'
            'inline int RingSlots(int bytes) { return bytes / 8; }\n'
            'int Fold(int a);\nint Fold(int a, int b);\n'
            'int scaleDown(int v);\n}\n')
        put('engine/Ring.cpp', '#include "engine/Ring.h"\nnamespace orb {\nvoid Ring::Push(int v) { n_ += v; }\n'
            'int Fold(int a) { return a; }\nint Fold(int a, int b) { return a + b; }\n'
            'int scaleDown(int v) { return v / 2; }\n}\n')
        put('engine/Sum.h', 'namespace orb::sum {\nint Total(const int* v, int n);\n}\n')
        put('tools/Count.h', 'namespace orb::count {\nint Total(const int* v, int n);\n}\n')
        put('tools/Count.cpp', '#include "tools/Count.h"\nnamespace orb::count {\n'
            'int Total(const int* v, int n) { return n; }\n}\n')
        put('app/UseRing.cpp', '#include "engine/Ring.h"\n#include "engine/Sum.h"\n'
            'void Use(orb::Ring& r) {\n  r.Push(orb::Fold(1));\n  orb::sum::Total(nullptr, 0);\n}\n')
        # Allowed: called by the program (in another file, or within its own), a listed seam, an
        # override of a used virtual, a member used where its class is named.
        put('app/gui/Frame.cpp', '#include "app/batch/BatchEngine.h"\nvoid Go() { RunBatchStep(1); }\n')
        put('app/Title.cpp', '#include "app/CommandLine.h"\nstd::string T() { return PrintableFileName("a"); }\n')
        put('scanning/Entry.h', 'class Host {\n public:\n  virtual void ShowText(int id) = 0;\n};\n'
            'class GuiHost : public Host {\n public:\n  void ShowText(int id) override;\n};\n'
            'void SetScanningEntryPoints(int e);\n')
        put('scanning/Entry.cpp', '#include "scanning/Entry.h"\nvoid Use(Host& h) { h.ShowText(1); }\n'
            'void GuiHost::ShowText(int id) {}\nvoid SetScanningEntryPoints(int e) {}\n')
        put('scripts/test-only-seams.txt', '# name  why\nSetScanningEntryPoints  the tests attach simulated scanners\n'
            'RunBatchStep  stale: the program calls it\nUnreasoned\n')
        put('tests/app/BatchTest.cpp', 'TEST(A, B) { SetBatchTransforms(GetBatchTransforms()); IsValidUtf8("x"); '
            'SetScanningEntryPoints(1); RunBatchStep(0); frame.StartScanScsi(); ring.Clear(); RingSlots(8); '
            'Fold(1, 2); orb::count::Total(nullptr, 0); scaleDown(4); }\n')
        got = findings(root)
        want = ['app/CommandLine.h: IsValidUtf8 (called by tests only)',
                'app/batch/BatchEngine.h: GetBatchTransforms (called by tests only)',
                'app/batch/BatchEngine.h: SetBatchTransforms (called by tests only)',
                'app/batch/BatchFile.h: SaveAsFormatNames (used nowhere)',
                'app/gui/MainFrame.h: CMainFrame::StartScanScsi (called by tests only)',
                'engine/Ring.h: Fold (called by tests only)',
                'engine/Ring.h: Ring::Clear (called by tests only)',
                'engine/Ring.h: RingSlots (called by tests only)',
                'engine/Ring.h: scaleDown (called by tests only)',
                'scripts/test-only-seams.txt: RunBatchStep (stale: the program uses it, or nothing of that name is '
                'declared)',
                'scripts/test-only-seams.txt: Unreasoned (no reason given why it stays)',
                'scripts/test-only-seams.txt: Unreasoned (stale: the program uses it, or nothing of that name is '
                'declared)',
                'tools/Count.h: Total (called by tests only)']
        if got != want:
            print('found:', '\n  '.join([''] + got))
            print('want: ', '\n  '.join([''] + want))
            return 1
        print(f'ok: the {len(want)} planted functions only the tests call (or nothing) and seam entries found, '
              'none of the allowed')
        return 0
    finally:
        shutil.rmtree(root)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--self-test':
        return self_test()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    bad = findings(root)
    if bad:
        print('Functions of the program that only the tests call, or nothing, and stale seams (let the tests drive '
              'the code the program runs, and remove what nothing runs):')
        print('\n'.join(bad))
        return 1
    print('ok: every function the program declares, members and overloads included, is used by the program or a '
          'listed seam, and every seam is still one')
    return 0


if __name__ == '__main__':
    sys.exit(main())
