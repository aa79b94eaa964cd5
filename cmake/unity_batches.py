#!/usr/bin/env python3
"""Which sources of a library must compile on their own in a unity build.

In a batch, the sources of a library become one translation unit, so a file-local helper of one
file is visible to the files after it. Same-named file-local types, constants or functions with the
same parameters stop the compile, but a file-local function that overloads a name another file of
the batch also defines can be chosen quietly by the wrong file's call. A file also stays out when
it opens a namespace for the rest of the batch (`using namespace` at file scope) or defines a macro.

Reads every .cpp below the given folder (its own folder only without --recurse), in the order
CMake batches them (sorted paths), and prints the files that stay out, one path relative to the
folder per line. The files read follow this code base's layout: top-level declarations start in
column 0 and every namespace closes with a "// namespace" comment.
"""
import os
import re
import sys

TYPE = re.compile(r"^(?:struct|class|enum class|enum struct|enum|union)\s+(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=")
VARIABLE = re.compile(
    r"^(?:static\s+|inline\s+|thread_local\s+)*(?:constexpr|const|std::atomic|thread_local)\b"
    r"[^(=;{]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;)")
FUNCTION = re.compile(r"^(?!return\b)[A-Za-z_][\w:<>,\*&\s]*?[\s\*&]([A-Za-z_]\w*)\s*\(")
QUALIFIED = re.compile(r"::\s*~?\w+\s*\($")


def file_names(text):
    """(file-local names, public function names, stays out) of one source."""
    local, public = set(), set()
    stack = []
    out = False
    for line in text.splitlines():
        if not line or line[0] in " \t/*)":
            continue
        if line.startswith("#"):
            if re.match(r"#\s*(define|undef)\b", line):
                out = True
            continue
        if line.startswith("}"):
            if "namespace" in line and stack:
                stack.pop()
            continue
        opened = re.match(r"^namespace\s*([\w:]*)\s*\{", line)
        if opened:
            stack.append(opened.group(1) == "")
            continue
        if re.match(r"^using\s+namespace\b", line):
            out = True
            continue
        # Attributes ("[[noreturn]] void fail(...)") do not change the name declared.
        line = re.sub(r"^(?:\[\[[^\]]*\]\]\s*)+", "", line)
        anonymous = any(stack)
        is_static = line.startswith("static ")
        hidden = anonymous or is_static
        for pattern in (TYPE, ALIAS, VARIABLE):
            m = pattern.match(line)
            if m:
                if hidden:
                    local.add(m.group(1))
                break
        else:
            m = FUNCTION.match(line)
            if m and not QUALIFIED.search(line[: m.end()]) and m.group(1) != "operator":
                (local if hidden else public).add(m.group(1))
    return local, public, out


def main(argv):
    recurse = "--recurse" in argv
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 1:
        sys.stderr.write("usage: unity_skips.py [--recurse] <library folder>\n")
        return 2
    root = args[0]
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        paths += [os.path.join(folder, f) for f in files if f.endswith(".cpp")]
        if not recurse:
            break
    batched_all, batched_local = set(), set()
    for path in sorted(paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            local, public, out = file_names(f.read())
        if out or local & batched_all or public & batched_local:
            print(os.path.relpath(path, root))
            continue
        batched_all |= local | public
        batched_local |= local
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
