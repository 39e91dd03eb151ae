#!/usr/bin/env python3
"""No two units of the program depend on each other both ways, through includes.

    check-include-cycles.py [SOURCE_DIR] [--allow FOLDER]... [--objects BUILD_DIR]
    check-include-cycles.py --self-test      show that the check finds a cycle

A unit is a header with its source of the same stem in the same folder (either may be
missing); a source without a header of its own whose name goes on from a header's name
(MainFrameScsi.cpp beside MainFrame.h) is one more source of that unit. Unit A depends on unit B when A's header or source includes B's header with a
quoted include. Units that reach each other through includes (a strongly connected
component of that graph, a cycle of any length) cannot be understood, tested or changed
one without the other, so each such component fails the check unless all its units lie in
an allowed folder (scanner_library/ by default: its units may stay in cycles).

With --objects, the compiled objects of a build of the tree add what includes do not show:
a unit also depends on the unit whose source defines a symbol it uses (a header kept by a
source without a header of its own, which includes it back).

Prints the folder graph (which folder includes which, with the number of includes), then
every component of more than one unit; exits 1 when a component lies outside the allowed
folders.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The program's sources only: tests, benchmarks, build trees and tooling are not units.
SKIP_TOP = {"tests", "bench", "scripts", "cmake", "lang", "initial_data", "fuzz"}
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
DEFAULT_ALLOWED = ["scanner_library"]
# Components allowed as they stand, each with why. A component is allowed only when its
# units are exactly these: a new unit joining it fails the check.
# None stands now: a cycle met later is cut, or named here while its own change is under way.
ALLOWED_COMPONENTS = []


def skipped_top(name):
    return name in SKIP_TOP or name.startswith(("build", "."))


def tree_files(root):
    for d, subdirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        if rel == ".":
            subdirs[:] = [s for s in subdirs if not skipped_top(s)]
        subdirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")


def unit_of(path):
    return os.path.splitext(path)[0]


def units_of(files):
    """file -> its unit. A source without a header of its own whose name goes on from a
    header's name in its folder (MainFrameScsi.cpp beside MainFrame.h) is one more source of
    that header's class or functions, so it belongs to that unit."""
    headers = {unit_of(f) for f in files if f.endswith((".h", ".hpp"))}
    out = {}
    for f in files:
        unit = unit_of(f)
        if unit not in headers and not f.endswith((".h", ".hpp")):
            folder, name = os.path.split(unit)
            owners = [h for h in headers if os.path.dirname(h) == folder
                      and name.startswith(os.path.basename(h))
                      and name[len(os.path.basename(h)):][:1].isupper()]
            if owners:
                unit = max(owners, key=len)
        out[f] = unit
    return out


def folder_of(unit):
    return os.path.dirname(unit) or "."


def resolve(root, including, inc):
    """The tree file a quoted include names: beside the including file first, then from the
    top of the tree (the one include folder of the build); None for files outside it."""
    for base in (os.path.dirname(including), ""):
        rel = os.path.normpath(os.path.join(base, inc)).replace(os.sep, "/")
        if not rel.startswith("../") and os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def unit_graph(root):
    """unit -> {unit it depends on: [the includes that make the link]}"""
    files = list(tree_files(root))
    known = units_of(files)
    graph = {}
    for f in files:
        me = known[f]
        graph.setdefault(me, {})
        text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
        for inc in INCLUDE.findall(text):
            target = resolve(root, f, inc)
            if target is None or target not in known:
                continue
            them = known[target]
            if them != me:
                graph[me].setdefault(them, []).append(f"{f} -> {target}")
    return graph


def object_sources(build, root):
    """Object file -> the tree file it was compiled from (CMake's CMakeFiles/<target>.dir/
    layout: the object's path below the .dir folder is the source's below the folder)."""
    out = {}
    for d, subdirs, files in os.walk(build):
        for f in files:
            if not f.endswith(".o"):
                continue
            obj = os.path.join(d, f)
            rel = os.path.relpath(obj, build).replace(os.sep, "/")
            m = re.match(r"^(?:(.*)/)?CMakeFiles/[^/]+\.dir/(.+)\.o$", rel)
            if not m:
                continue
            src = os.path.normpath(os.path.join(m.group(1) or "", m.group(2).replace("__", "..")))
            src = src.replace(os.sep, "/")
            if os.path.isfile(os.path.join(root, src)):
                out[obj] = src
    return out


def link_edges(build, root):
    """unit -> {unit whose source defines a symbol it uses: [the symbols]}. A declaration is
    a promise that some other source keeps: when a unit's header declares what a source
    without a header of its own defines, the include graph does not see that the header's
    users (the unit itself among them) depend on that source, the objects do."""
    sources = object_sources(build, root)
    unit_for = units_of(list(tree_files(root)))
    objs = sorted(o for o, s in sources.items() if s in unit_for)
    defined, used = {}, {}
    for i in range(0, len(objs), 200):
        batch = objs[i:i + 200]
        lines = subprocess.run(["nm", "-P", "-A"] + batch, capture_output=True, text=True,
                               check=True).stdout.splitlines()
        for line in lines:
            obj, _, rest = line.partition(": ")
            parts = rest.split()
            if len(parts) < 2 or obj not in sources:
                continue
            name, kind = parts[0], parts[1]
            unit = unit_for[sources[obj]]
            # Strong definitions only: weak ones are inline code every user carries.
            if kind in "TDBRC":
                defined.setdefault(name, set()).add(unit)
            elif kind == "U":
                used.setdefault(unit, set()).add(name)
    edges = {}
    for unit, names in used.items():
        for name in names:
            owners = defined.get(name, set())
            if len(owners) == 1:
                (owner,) = owners
                if owner != unit:
                    edges.setdefault(unit, {}).setdefault(owner, []).append(name)
    return edges


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        return out if len(out) == len(names) else names
    except (OSError, subprocess.CalledProcessError):
        return names


def components(graph):
    """Strongly connected components (Tarjan, without recursion), largest first."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in graph:
                    continue
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    comp.append(n)
                    if n == node:
                        break
                found.append(sorted(comp))
    return sorted(found, key=lambda c: (-len(c), c))


def folder_graph(graph, depth=None):
    """folder -> {folder: number of unit links}; depth 1 gives the top-level folders."""
    def cut(unit):
        folder = folder_of(unit)
        return "/".join(folder.split("/")[:depth]) if depth else folder

    out = {}
    for me, deps in graph.items():
        mine = cut(me)
        out.setdefault(mine, {})
        for them in deps:
            theirs = cut(them)
            if theirs != mine:
                out[mine][theirs] = out[mine].get(theirs, 0) + 1
    return out


def allowed(comp, allowed_folders):
    if set(comp) in ALLOWED_COMPONENTS:
        return True
    return all(any(u.startswith(f.rstrip("/") + "/") for f in allowed_folders) for u in comp)


def merged(graph, links):
    both = {u: {d: list(w) for d, w in deps.items()} for u, deps in graph.items()}
    for unit, deps in links.items():
        for dep, names in deps.items():
            shown = demangle(sorted(names)[:2])
            more = f" and {len(names) - 2} more" if len(names) > 2 else ""
            both.setdefault(unit, {}).setdefault(dep, []).append(
                f"uses {', '.join(shown)}{more} defined in {dep}'s source")
    return both


def report(root, allowed_folders, out=sys.stdout, build=None):
    """Prints the graph and the components; returns the components that fail."""
    graph = unit_graph(root)
    for title, depth in (("top-level folders", 1), ("folders", None)):
        folders = folder_graph(graph, depth)
        print(f"== {title}: which includes which (unit links)", file=out)
        for f in sorted(folders):
            deps = ", ".join(f"{d} ({n})" for d, n in sorted(folders[f].items()))
            print(f"{f} -> {deps or '-'}", file=out)
        both = [c for c in components({f: dict(d) for f, d in folders.items()}) if len(c) > 1]
        print(f"-- {title} that include each other (cycles): {len(both)}", file=out)
        for c in both:
            print("   " + " <-> ".join(c), file=out)
    if build:
        graph = merged(graph, link_edges(build, root))
    comps = [c for c in components(graph) if len(c) > 1]
    failing = [c for c in comps if not allowed(c, allowed_folders)]
    print(f"== units that depend on each other both ways "
          f"({'includes and definitions' if build else 'includes'}): {len(comps)} components, "
          f"{sum(len(c) for c in comps)} units; outside the allowed folders "
          f"({', '.join(allowed_folders) or 'none'}): {len(failing)} components, "
          f"{sum(len(c) for c in failing)} units", file=out)
    for c in comps:
        mark = "allowed" if c not in failing else "CYCLE"
        print(f"{mark}: {len(c)} units: {' '.join(c)}", file=out)
        members = set(c)
        for u in c:
            for dep, why in sorted(graph[u].items()):
                if dep in members:
                    print(f"    {u} -> {dep}   ({'; '.join(why)})", file=out)
    return failing


def self_test():
    """Two units that include each other in a small tree: the check must fail on them, pass
    once one of the includes goes, and let the same cycle pass in an allowed folder."""
    base = {
        "lo/A.h": "#pragma once\n",
        "lo/A.cpp": '#include "lo/A.h"\n',
        "hi/B.h": '#pragma once\n#include "lo/A.h"\n',
        "hi/B.cpp": '#include "hi/B.h"\n',
        "hi/C.h": '#pragma once\n#include "B.h"\n',
        "tests/T.cpp": '#include "hi/B.h"\n#include "lo/A.h"\n',
    }
    cases = [
        ("no cycle", {}, [], []),
        ("header includes a header that includes it", {"lo/A.h": '#include "hi/B.h"\n'}, [],
         [["hi/B", "lo/A"]]),
        ("source includes a header whose unit includes it",
         {"lo/A.cpp": '#include "lo/A.h"\n#include "hi/B.h"\n'}, [], [["hi/B", "lo/A"]]),
        ("cycle of three through an include beside the file",
         {"lo/A.cpp": '#include "hi/C.h"\n'}, [], [["hi/B", "hi/C", "lo/A"]]),
        ("cycle in an allowed folder", {"lo/A.h": '#include "hi/B.h"\n'}, ["lo", "hi"], []),
        ("cycle half in an allowed folder", {"lo/A.h": '#include "hi/B.h"\n'}, ["lo"],
         [["hi/B", "lo/A"]]),
        ("commented include and tests are not links",
         {"lo/A.h": '// #include "hi/B.h"\n', "tests/T.h": '#include "tests/T.cpp"\n'}, [], []),
    ]
    failed = 0
    for name, changes, allow, expected in cases:
        root = tempfile.mkdtemp(prefix="cycles.")
        try:
            plant(root, {**base, **changes})
            with open(os.devnull, "w") as quiet:
                got = report(root, allow, quiet)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        failed += not verdict(name, got, expected)
    return 1 if failed or link_self_test() else 0


def plant(root, files):
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def verdict(name, got, expected):
    ok = got == expected
    print(("ok    " if ok else "FAILED") + f" {name}: found {got or 'none'}")
    return ok


def link_self_test():
    """A class whose header is kept by a second source without a header of its own: that
    source includes the header, and the class's own source calls what it defines, so the two
    depend on each other though no header includes the other. Compiled for real, in the
    build's object layout, and read back with nm."""
    base = {
        "hi/B.h": "#pragma once\nclass B {\n public:\n  int Run();\n  int Draw();\n};\n",
        "hi/B.cpp": '#include "hi/B.h"\nint B::Run() { return Draw() + 1; }\n',
        "hi/Paint.cpp": '#include "hi/B.h"\nint B::Draw() { return 2; }\n',
        "hi/User.h": "#pragma once\nint Use();\n",
        "hi/User.cpp": '#include "hi/User.h"\n#include "hi/B.h"\nint Use() { return B().Run(); }\n',
    }
    cases = [
        ("a source keeps another unit's header that calls it", {}, [["hi/B", "hi/Paint"]]),
        ("the header's own source does not call it",
         {"hi/B.cpp": '#include "hi/B.h"\nint B::Run() { return 1; }\n'}, []),
        ("the second source is named after the header, one more of its own",
         {"hi/Paint.cpp": None, "hi/BPaint.cpp": base["hi/Paint.cpp"]}, []),
    ]
    compiler = os.environ.get("CXX") or "c++"
    failed = 0
    for name, changes, expected in cases:
        root = tempfile.mkdtemp(prefix="cycles.")
        try:
            files = {k: v for k, v in {**base, **changes}.items() if v is not None}
            plant(root, files)
            build = os.path.join(root, "build")
            for src in (f for f in files if f.endswith(".cpp")):
                obj = os.path.join(build, "hi", "CMakeFiles", "hi.dir", os.path.basename(src) + ".o")
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                subprocess.run([compiler, "-std=c++20", "-c", "-I", root, "-o", obj,
                                os.path.join(root, src)], check=True)
            with open(os.devnull, "w") as quiet:
                without = report(root, [], quiet)
                got = report(root, [], quiet, build)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        failed += not verdict(name + " (includes alone see no cycle)", without, [])
        failed += not verdict(name, got, expected)
    return failed


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return self_test()
    allow, rest, build = [], [], None
    while args:
        a = args.pop(0)
        if a == "--allow" and args:
            allow.append(args.pop(0))
        elif a == "--objects" and args:
            build = args.pop(0)
        elif a.startswith("-"):
            print(__doc__)
            return 2
        else:
            rest.append(a)
    if len(rest) > 1:
        print(__doc__)
        return 2
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    failing = report(os.path.abspath(root), allow or DEFAULT_ALLOWED, build=build)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
