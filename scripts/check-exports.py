#!/usr/bin/env python3
"""Each shared library exports what its public header declares, and nothing else.

    check-exports.py c LIBRARY HEADER MACRO        C calls: the functions HEADER marks MACRO
    check-exports.py classes LIBRARY HEADER MACRO  C++: the members, vtables and type
                                                   information of the classes HEADER marks MACRO
    check-exports.py --self-test                   each rule catches what it should

The exported list is `nm -D --defined-only --demangle` of LIBRARY; a name the header does not
declare fails (an internal let out), and so does a declared one that is missing (a client's
"undefined reference").
"""
import re
import subprocess
import sys

CLASS_SYMBOL = re.compile(r"^(?:(?:typeinfo name|typeinfo|vtable) for |non-virtual thunk to )?([A-Za-z_]\w*)(?:::|$)")


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "--demangle", library], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        # "A" is the version node's own name; a lower-case type other than a weak or unique
        # one is a local symbol, bound inside the library.
        if len(parts) != 3 or parts[1] == "A" or (parts[1].islower() and parts[1] not in "uvwi"):
            continue
        names.append(parts[2].split("@")[0].strip())
    return names


def declared(header_text, macro, kind):
    if kind == "c":
        return set(re.findall(r"^[ \t]*(?:extern \"C\"[ \t]+)?" + macro + r"[ \t]+[^;(\n#]*?\b([A-Za-z_]\w*)[ \t]*\(",
                              header_text, re.M))
    return set(re.findall(r"\bclass\s+" + macro + r"\s+([A-Za-z_]\w*)", header_text))


def check(kind, names, header_text, macro):
    want = declared(header_text, macro, kind)
    errors = []
    if not want:
        return [f"the header marks nothing with {macro}"]
    seen = set()
    for name in names:
        if kind == "c":
            owner = name if name in want else None
        else:
            m = CLASS_SYMBOL.match(name)
            owner = m.group(1) if m and m.group(1) in want else None
        if owner is None:
            errors.append(f"exported but not in the header: {name}")
        else:
            seen.add(owner)
    for missing in sorted(want - seen):
        errors.append(f"declared in the header but not exported: {missing}")
    return errors


def self_test():
    c_header = ("#define X_API __attribute__((visibility(\"default\")))\n#else\n#define X_API\n#endif\n"
                "#define IM_OK (0)\nX_API int IM_A(void);\nX_API const char* IM_B(int x);\nint helper(void);\n")
    cases = [
        ("c", ["IM_A", "IM_B"], c_header, True),
        ("c", ["IM_A", "IM_B", "mill::Internal()"], c_header, False),   # an internal let out
        ("c", ["IM_A"], c_header, False),                                # a declared call missing
        ("c", ["IM_A", "IM_B", "std::vector<int>::_M_realloc_insert()"], c_header, False),
    ]
    cpp_header = "class API CA { public: void f(); };\nclass API CB : public CA {};\nclass Hidden {};\n"
    cases += [
        ("classes", ["CA::f()", "vtable for CA", "typeinfo for CB", "CB::CB()"], cpp_header, True),
        ("classes", ["CA::f()", "CB::CB()", "orb::Event::Set()"], cpp_header, False),
        ("classes", ["CA::f()", "Hidden::Hidden()", "CB::CB()"], cpp_header, False),
        ("classes", ["CA::f()"], cpp_header, False),
        ("classes", ["CA::f()", "CB::CB()", "CAB::x()"], cpp_header, False),
    ]
    bad = 0
    for i, (kind, names, text, ok) in enumerate(cases):
        errors = check(kind, names, text, "X_API" if kind == "c" else "API")
        if (not errors) != ok:
            print(f"case {i}: expected {'a pass' if ok else 'a failure'}, got {errors or 'a pass'}")
            bad += 1
    print("self-test:", "ok" if not bad else f"{bad} case(s) wrong")
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 5 or argv[1] not in ("c", "classes"):
        print(__doc__)
        return 2
    kind, library, header, macro = argv[1:]
    errors = check(kind, exported(library), open(header, encoding="utf-8").read(), macro)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
