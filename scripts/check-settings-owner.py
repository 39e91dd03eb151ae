#!/usr/bin/env python3
"""The settings records have one owner, orb::SettingsStore, and the language keeps most of it:
the records' storage has no name outside SettingsStore.cpp, the store of the process-wide
records is found only through a StartupKey, which the start-up alone can make, and there is
no store made from nothing (tests/plants/settings_owner shows the compiler refusing each).

What the language cannot say is that a store, a record or the scan host, once handed over,
stays with whoever was handed it. This check reads the declarations (not lines: a
declaration may be indented, split over lines or behind an alias) and fails on:
  - a variable that outlives its call and holds the scan host, a store or a record: at
    namespace scope, a class's static member, or a static local;
  - a function at namespace scope that gives out the scan host, a store or a record (by
    pointer or reference);
  - the tests' key maker named outside the tests.
A constant record (a table of defaults) is allowed; a record kept by value and changed is not.

  check-settings-owner.py              check the tree
  check-settings-owner.py --self-test  show that the check finds planted ways past the store
"""
import os
import re
import shutil
import sys
import tempfile

SOURCE_EXT = ('.h', '.hpp', '.cc', '.cpp')
RECORDS = {
    'ScanSettingsRecord', 'MiscSettingsRecord', '_WINDOWSIZES', 'BrightContRecord', 'BWPointRecord',
    'BWThresholdRecord', 'DescreenRecord', 'DespeckleRecord', 'GammaRecord', 'EnabledByteRecord', 'InvertRecord',
    'MirrorRecord', 'SharpenRecord', 'PaletteRecord', 'Rotate90Record', 'AcceptAs2ImagesRecord', 'EditorRecord',
    'IndexRecord', 'ColorClassRecord', 'JoinImagesRecord', 'ScanLogTotalsRecord'}
HOLDERS = {'ScanHost', 'SettingsStore'}
# The store's own files: where the process-wide records live.
OWNER = {'engine/SettingsStore.h', 'engine/SettingsStore.cpp'}
KEY_MAKER = 'ProgramStoreKeyMaker'
# Functions that give out records which are constants, not settings.
CONSTANT_TABLES = {
    'BuiltInWindowSizes',  # the built-in paper sizes, a const table
}

TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|[A-Za-z_]\w*|::|\S')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
DIRECTIVE = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)


def tokens(text):
    return TOKEN.findall(DIRECTIVE.sub('', COMMENT.sub(' ', text)))


def before_call(stmt):
    """The tokens before the first parenthesis outside template brackets."""
    depth = 0
    for i, t in enumerate(stmt):
        if t == '<':
            depth += 1
        elif t == '>' and depth:
            depth -= 1
        elif t == '(' and depth == 0:
            return stmt[:i], True
    return stmt, False


class Scanner:
    def __init__(self, namespaces):
        self.namespaces = namespaces
        self.found = []

    def watched(self, types, aliases):
        return [t for t in types if t in HOLDERS or t in RECORDS or t in aliases]

    def judge(self, stmt, scope, aliases, where):
        if not stmt or stmt[0] in ('friend', 'return', 'typedef', 'using', 'template', 'operator', 'class', 'struct',
                                   'union', 'enum'):
            if stmt and stmt[0] in ('using', 'typedef'):
                self.alias(stmt, aliases)
            return
        head, call = before_call(stmt)
        if '=' in head:
            head = head[:head.index('=')]
        hit = self.watched(head, aliases)
        if not hit:
            return
        static = 'static' in head or 'thread_local' in head
        indirect = any(t in ('*', '&') for t in head) or any(aliases.get(t) for t in hit)
        if scope == 'namespace':
            if call:
                # A function: a member defined out of its class (Class::Name) is the class's.
                name_at = len(head) - 1
                qualified = name_at >= 2 and head[name_at - 1] == '::' and head[name_at - 2] not in self.namespaces
                if indirect and not qualified and head[-1] not in CONSTANT_TABLES:
                    self.found.append(where)
                return
            const_value = 'const' in head and not indirect or 'constexpr' in head
            if head[0] == 'extern' and 'const' in head and not indirect:
                return
            if not const_value:
                self.found.append(where)
        elif static and not call and (scope == 'class' or indirect or any(t in HOLDERS for t in hit)):
            # A function's own record kept between calls is its own; a pointer or reference kept
            # there, or a class's static, is reachable by others.
            self.found.append(where)
        elif scope == 'class' and static and call and indirect:
            self.found.append(where)

    def alias(self, stmt, aliases):
        # using Name = Type; typedef Type Name;
        if stmt[0] == 'using' and len(stmt) > 3 and stmt[2] == '=':
            rest = stmt[3:]
            name = stmt[1]
        elif stmt[0] == 'typedef' and len(stmt) > 2:
            rest = stmt[1:-1]
            name = stmt[-1]
        else:
            return
        hit = self.watched(rest, aliases)
        if hit:
            aliases[name] = any(t in ('*', '&') for t in rest) or any(aliases.get(t) for t in hit)

    def scan(self, path, text):
        toks = tokens(text)
        scopes = ['namespace']
        aliases = {}
        stmt = []
        for t in toks:
            if t == '{':
                kind = 'block'
                if 'namespace' in stmt or (len(stmt) >= 2 and stmt[0] == 'extern' and stmt[1].startswith('"')):
                    kind = 'namespace'
                elif any(k in stmt for k in ('class', 'struct', 'union')) and '(' not in stmt and '=' not in stmt:
                    kind = 'class'
                elif scopes[-1] != 'block' and stmt:
                    self.judge(stmt, scopes[-1], aliases, path)
                scopes.append(kind)
                stmt = []
            elif t == '}':
                if len(scopes) > 1:
                    scopes.pop()
                stmt = []
            elif t == ';':
                self.judge(stmt, scopes[-1], aliases, path)
                stmt = []
            elif t == ':' and scopes[-1] == 'class' and stmt and stmt[-1] in ('public', 'private', 'protected'):
                stmt = []
            else:
                stmt.append(t)
            if t == '{' and scopes[-1] == 'block' and len(scopes) >= 2 and scopes[-2] == 'block':
                pass


def sources(root):
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == '.':
            dirs[:] = [d for d in dirs if d not in ('.git', 'tests') and not d.startswith('build')]
        for f in files:
            if f.endswith(SOURCE_EXT):
                path = os.path.join(base, f)
                yield os.path.relpath(path, root).replace(os.sep, '/'), path


def findings(root):
    files = {}
    for rel, path in sources(root):
        if rel in OWNER:
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            files[rel] = f.read()
    namespaces = {'orb', 'std'}
    for text in files.values():
        toks = tokens(text)
        namespaces.update(toks[i + 1] for i, t in enumerate(toks[:-1]) if t == 'namespace')
    scanner = Scanner(namespaces)
    found = set()
    for rel, text in files.items():
        scanner.found = []
        scanner.scan(rel, text)
        found.update(scanner.found)
        if KEY_MAKER in tokens(text):
            found.add(rel)
    return sorted(found)


def self_test():
    root = tempfile.mkdtemp()
    try:
        def put(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        # Planted: each of these must be found.
        put('app/ClassStatic.h', 'class Keeper {\n public:\n  static orb::SettingsStore* store;\n};\n')
        put('app/ClassStaticGetter.h', 'struct Keeper {\n  static SettingsStore&\n  Store();\n};\n')
        put('app/ClassStaticRecord.h', 'struct Keeper {\n  inline static orb::ScanSettingsRecord kept{};\n};\n')
        put('engine/TotalsPointer.cpp', 'const orb::ScanLogTotalsRecord* g_totals = nullptr;\n')
        put('engine/TotalsGetter.h', 'namespace orb {\nconst ScanLogTotalsRecord*\n    CurrentTotals();\n}\n')
        put('scanning/IndentedHost.cpp', 'namespace orb {\n  namespace {\n    ScanHost* g_host = nullptr;\n  }\n}\n')
        put('scanning/AliasedHost.cpp', 'using Host = orb::ScanHost;\nHost* g_host;\n')
        put('scanning/AliasedPointer.cpp', 'namespace orb {\nusing HostPtr = ScanHost*;\nHostPtr g_host{};\n}\n')
        put('scanning/AtomicHost.cpp', 'std::atomic<ScanHost*> g_host{nullptr};\n')
        put('scanning/HostGetter.h', 'ScanHost* CurrentScanHost();\n')
        put('app/StaticLocal.cpp', 'void Keep(orb::SettingsStore& s) {\n  static orb::SettingsStore* kept = &s;\n}\n')
        put('engine/RecordGlobal.cpp', 'orb::BWThresholdRecord\n    g_threshold;\n')
        put('app/StoreGetter.cpp', 'namespace orb {\nSettingsStore& Settings() { return *g; }\n}\n')
        put('app/KeyMaker.cpp', 'namespace orbtest { struct ProgramStoreKeyMaker {}; }\n')
        # Allowed: members, parameters, locals handed a store, a member function defined out of
        # its class, a constant table, a store of records of its own, a value made and handed
        # back, comments.
        put('tools/transform/Allowed.cpp',
            '#include "engine/SettingsStore.h"\n'
            '// static orb::SettingsStore* g_store;\n'
            'extern const orb::GammaRecord ToneCurveDefaults;\n'
            'namespace orb {\n'
            'class Page {\n public:\n  explicit Page(SettingsStore& s) : settings_(s) {}\n'
            '  virtual SettingsStore& Settings() = 0;\n  static int Count(const ScanHost& host);\n'
            ' private:\n  SettingsStore& settings_;\n  ScanHost* host_ = nullptr;\n};\n'
            'SettingsStore& CMainFrame::Settings() { return m_settings; }\n'
            'GammaRecord MakeToneCurveDefaults();\n'
            'const std::vector<_WINDOWSIZES>& BuiltInWindowSizes();\nclass ScanHost;\nstruct ScanSettingsRecord;\n'
            'void Filter() {\n  static DescreenRecord own;\n  own.Level = 1;\n}\n'
            'OwnSettingsStore& BenchSettings() {\n  static OwnSettingsStore own;\n  return own;\n}\n'
            'bool ApplySearch(CKelvaneScanner& scanner, ScanHost* host,\n    int when);\n'
            'void Run(SettingsStore& s) {\n  ScanSettingsRecord& scan = s.scan;\n'
            '  const ScanLogTotalsRecord* totals = &s.scanLogTotals;\n  ScanHost* host = nullptr;\n}\n'
            '}  // namespace orb\n')
        put('engine/SettingsStore.cpp', 'namespace orb {\nSettingsStore& ProcessStore() {\n'
            '  static SettingsStore store{records};\n  return store;\n}\n}\n')
        put('tests/app/KeyMaker.h', 'struct ProgramStoreKeyMaker {};\nstatic orb::SettingsStore* g_store;\n')
        got = findings(root)
        want = sorted(['app/ClassStatic.h', 'app/ClassStaticRecord.h', 'app/ClassStaticGetter.h', 'engine/TotalsPointer.cpp',
                       'engine/TotalsGetter.h', 'scanning/IndentedHost.cpp', 'scanning/AliasedHost.cpp',
                       'scanning/AliasedPointer.cpp', 'scanning/AtomicHost.cpp', 'scanning/HostGetter.h',
                       'app/StaticLocal.cpp', 'engine/RecordGlobal.cpp', 'app/StoreGetter.cpp', 'app/KeyMaker.cpp'])
        if got != want:
            print('found:', got)
            print('want: ', want)
            return 1
        print(f'ok: the {len(want)} planted ways past the store found, none of the allowed files')
        return 0
    finally:
        shutil.rmtree(root)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--self-test':
        return self_test()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    bad = findings(root)
    if bad:
        print('A store, a settings record or the scan host kept where anyone can reach it (hand the code the '
              'SettingsStore, or the host, instead):')
        print('\n'.join(bad))
        return 1
    print('ok: no store, settings record or scan host is kept beyond whoever was handed it')
    return 0


if __name__ == '__main__':
    sys.exit(main())
