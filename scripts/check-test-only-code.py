#!/usr/bin/env python3
"""Code only the tests call: functions declared in the program's headers (at namespace scope, and
the frame's routines) whose names no program source uses, only the tests (or nothing at all). A
test reaches the code the program runs; a function kept for the tests alone is a second way in
that the program never takes.

A name counts as used by the program when it occurs in a program source more often than its
own declarations and definitions there. Names are compared as words, so a name shared with
another function counts as used (the check errs towards silence). The few seams the tests
are meant to have are listed in scripts/test-only-seams.txt with the reason for each.

  check-test-only-code.py              check the tree
  check-test-only-code.py --self-test  show that the check finds planted test-only code
"""
import os
import re
import shutil
import sys
import tempfile

SOURCE_EXT = ('.h', '.hpp', '.cc', '.cpp')
WORD = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
# A function declared in a header: a return type, a name in the house style (a capital
# first), its parameters and the end of the declaration. Comments are stripped first.
DECLARED = re.compile(r'^(?:(?:virtual|static|inline|constexpr|explicit|friend|\[\[nodiscard\]\])\s+)*'
                      r'[A-Za-z_][\w:<>,\*& ]*?[\*&\s]([A-Z][A-Za-z0-9_]*)\s*\([^;{}]*?\)\s*'
                      r'(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:=\s*0\s*)?;', re.M | re.S)
# The frame's own routines, members of its class, are looked at too: the frame is where a
# routine kept for the tests would sit beside the ones the program runs.
FRAME_HEADERS = {'app/gui/MainFrame.h', 'app/gui/FrameParts.h'}
MEMBER = re.compile(DECLARED.pattern.replace('^(?:', '^  (?:', 1), re.M | re.S)
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def strip(text):
    return STRING.sub('""', COMMENT.sub('', text))


def walk(root, want_tests):
    out = []
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == '.':
            dirs[:] = [d for d in dirs if d != '.git' and not d.startswith('build')]
        top = rel.split(os.sep)[0]
        # The simulated scanners are the tests' own devices, attached through the device seam.
        if top == 'platform' and rel.split(os.sep)[1:2] == ['sim']:
            continue
        if (top == 'tests') != want_tests:
            continue
        out += [os.path.join(base, f) for f in files if f.endswith(SOURCE_EXT)]
    return out


def words(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return strip(f.read())


def findings(root):
    program = {p: words(p) for p in walk(root, False)}
    tests = {p: words(p) for p in walk(root, True)}
    # Declarations per name, with the header's stem (its definitions live beside it).
    declared = {}
    for path, text in program.items():
        if path.endswith(('.h', '.hpp')):
            rel = os.path.relpath(path, root).replace(os.sep, '/')
            for pattern in (DECLARED, MEMBER) if rel in FRAME_HEADERS else (DECLARED,):
                for m in pattern.finditer(text):
                    declared.setdefault(m.group(1), []).append(path)
    program_count = {}
    files_with = {}
    for path, text in program.items():
        for w in WORD.findall(text):
            if w in declared:
                program_count[w] = program_count.get(w, 0) + 1
                files_with.setdefault(w, set()).add(path)
    test_names = set()
    for text in tests.values():
        test_names.update(w for w in WORD.findall(text) if w in declared)
    seams = set()
    allow = os.path.join(root, 'scripts', 'test-only-seams.txt')
    if os.path.exists(allow):
        with open(allow) as f:
            seams = {line.split()[0] for line in f if line.strip() and not line.startswith('#')}
    found = []
    for name, headers in sorted(declared.items()):
        if name in seams:
            continue
        # Each declaration and each definition ("Name(...) {", wherever it is) is an
        # occurrence that is no use.
        definition = re.compile(r'(?:::|\s|\*|&)' + name + r'\s*\([^;{}()]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{')
        own = len(headers) + sum(len(definition.findall(program[p])) for p in files_with.get(name, ()))
        if program_count.get(name, 0) > own:
            continue
        where = os.path.relpath(headers[0], root)
        found.append(f'{where}: {name} ' + ('(called by tests only)' if name in test_names else '(used nowhere)'))
    return sorted(found)


def self_test():
    root = tempfile.mkdtemp()
    try:
        def put(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        os.makedirs(os.path.join(root, 'scripts'))
        # Planted: a seam for the tests, a function nothing calls, a global setter pair.
        put('app/batch/BatchEngine.h', 'void SetBatchTransforms(const BatchTransforms& t);\n'
            'const BatchTransforms& GetBatchTransforms();\nEntryReport RunBatchStep(int index);\n')
        put('app/batch/BatchEngine.cpp', 'void SetBatchTransforms(const BatchTransforms& t) { g = t; }\n'
            'const BatchTransforms& GetBatchTransforms() { return g; }\n'
            'EntryReport RunBatchStep(int index) { return {}; }\n')
        put('app/batch/BatchFile.h', 'const std::vector<std::string>& SaveAsFormatNames(int kind);\n')
        put('app/batch/BatchFile.cpp', 'const std::vector<std::string>& SaveAsFormatNames(int kind) { return x; }\n')
        put('app/CommandLine.h', '// Whether the text is UTF-8.\nbool IsValidUtf8(std::string_view text);\n'
            'std::string PrintableFileName(std::string_view name);\n')
        put('app/CommandLine.cpp', 'bool IsValidUtf8(std::string_view text) {\n  return true;\n}\n'
            'std::string PrintableFileName(std::string_view name) { return std::string(name); }\n')
        put('app/gui/MainFrame.h', 'class CMainFrame {\n public:\n  int StartScanScsi();\n  void StopScanScsi();\n};\n')
        put('app/gui/MainFrameScsi.cpp', 'int CMainFrame::StartScanScsi() {\n  return 0;\n}\n'
            'void CMainFrame::StopScanScsi() {}\nvoid Stop(CMainFrame& f) { f.StopScanScsi(); }\n')
        # Allowed: called by the program (in another file, or within its own), and a listed seam.
        put('app/gui/Frame.cpp', 'void Go() { RunBatchStep(1); }\n')
        put('app/Title.cpp', 'std::string T() { return PrintableFileName("a"); }\n')
        put('scanning/Entry.h', 'class Host {\n public:\n  virtual void ShowText(int id) = 0;\n};\n'
            'void SetScanningEntryPoints(int e);\n')
        put('scanning/Entry.cpp', 'void Use(Host& h) { h.ShowText(1); }\nvoid SetScanningEntryPoints(int e) {}\n')
        put('scripts/test-only-seams.txt', '# name  why\nSetScanningEntryPoints  the tests attach simulated scanners\n')
        put('tests/app/BatchTest.cpp', 'TEST(A, B) { SetBatchTransforms(GetBatchTransforms()); IsValidUtf8("x"); '
            'SetScanningEntryPoints(1); RunBatchStep(0); frame.StartScanScsi(); }\n')
        got = findings(root)
        want = ['app/CommandLine.h: IsValidUtf8 (called by tests only)',
                'app/batch/BatchEngine.h: GetBatchTransforms (called by tests only)',
                'app/batch/BatchEngine.h: SetBatchTransforms (called by tests only)',
                'app/batch/BatchFile.h: SaveAsFormatNames (used nowhere)',
                'app/gui/MainFrame.h: StartScanScsi (called by tests only)']
        if got != want:
            print('found:', got)
            print('want: ', want)
            return 1
        print(f'ok: the {len(want)} planted functions only the tests call (or nothing) found, none of the allowed')
        return 0
    finally:
        shutil.rmtree(root)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--self-test':
        return self_test()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    bad = findings(root)
    if bad:
        print('Functions of the program that only the tests call, or nothing (let the tests drive the code the '
              'program runs, and remove what nothing runs):')
        print('\n'.join(bad))
        return 1
    print('ok: every function the program declares at namespace scope, and every routine of the frame, is used by the program or a listed seam')
    return 0


if __name__ == '__main__':
    sys.exit(main())
