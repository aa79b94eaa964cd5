#!/usr/bin/env python3
"""Which sources of a target compile together in a unity build, and in which batch.

In a batch, the sources become one translation unit, so whatever one file declares for itself
(file-local helpers, constants and types, aliases, using-declarations and using-directives) is
seen by the files after it. Same-named file-local declarations stop the compile, but a file-local
name can also be found quietly by another file's unqualified use: a helper that overloads a
name the other file calls, or a constant that hides the one the other file reaches through a
using-directive. So two files share a batch only when neither file's file-local names occur as
an unqualified name anywhere in the other, and a file joins a batch only when it opens at file
scope (`using namespace`) every namespace the files before it in the batch opened, so that no
file's code sees a namespace it did not open itself (a directive acts from where it stands to the
end of the batch). A file that defines a macro, or opens a namespace inside a named one, compiles
on its own.

Reads every .cpp below the given folder (its own folder only without --recurse), in the order
CMake lists them (sorted paths), puts each file into the first batch it fits (at most --size
files, 8 unless given), and prints one line per batched file: the batch name, a tab and the path
relative to the folder. Files not printed compile on their own. The files read follow this code
base's layout: top-level declarations start in column 0 and every namespace closes with a
"// namespace" comment.
"""
import os
import re
import sys

# A type defined here (not a forward declaration, not a member of a class declared elsewhere).
TYPE = re.compile(r"^(?:struct|class|enum class|enum struct|enum|union)\s+(\w+)\b(?!\s*(?:::|;))")
ALIAS = re.compile(r"^(?:using|namespace)\s+(\w+)\s*=")
USING_DECLARATION = re.compile(r"^using\s+(?:typename\s+)?[\w:]*::(\w+)\s*;")
VARIABLE = re.compile(
    r"^(?:static\s+|inline\s+|thread_local\s+)*(?:constexpr|const|std::atomic|thread_local)\b"
    r"[^(=;{]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;)")
FUNCTION = re.compile(r"^(?!return\b)[A-Za-z_][\w:<>,\*&\s]*?[\s\*&]([A-Za-z_]\w*)\s*\(")
QUALIFIED = re.compile(r"::\s*~?\w+\s*\($")
# GoogleMock's matcher and action macros declare a function of the given name.
MOCK_MACRO = re.compile(r"^(?:MATCHER|ACTION)\w*\(\s*(\w+)")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# Comments, string literals (raw ones too) and character literals, removed before names are read.
NOT_CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S)


def unqualified_names(text):
    """Every name the code uses or declares that is not written after `X::`, `.` or `->`."""
    code = NOT_CODE.sub(" ", text)
    code = "\n".join(line for line in code.splitlines() if not line.lstrip().startswith("#"))
    names = set()
    for m in IDENTIFIER.finditer(code):
        before = code[: m.start()].rstrip()[-2:]
        if before.endswith(".") or before == "->":
            continue
        if before == "::":
            head = code[: m.start()].rstrip()[:-2].rstrip()
            if head and (head[-1].isalnum() or head[-1] in "_>"):
                continue
        names.add(m.group(0))
    return names


def file_facts(text):
    """(file-local names, aliases, namespaces opened at file scope, compiles on its own) of one
    source; aliases maps each alias and using-declaration to its declaration."""
    local, aliases, opened_namespaces = set(), {}, set()
    stack = []
    alone = False
    for line in text.splitlines():
        if not line or line[0] in " \t/*)":
            continue
        if line.startswith("#"):
            if re.match(r"#\s*(define|undef)\b", line):
                alone = True
            continue
        if line.startswith("}"):
            if "namespace" in line and stack:
                stack.pop()
            continue
        opened = re.match(r"^namespace\s*([\w:]*)\s*\{", line)
        if opened:
            stack.append(opened.group(1) == "")
            continue
        directive = re.match(r"^using\s+namespace\s+([\w:]+)\s*;", line)
        if directive:
            if all(stack):  # file scope or the anonymous namespace
                opened_namespaces.add(directive.group(1))
            else:
                alone = True
            continue
        # Attributes ("[[noreturn]] void fail(...)") do not change the name declared.
        line = re.sub(r"^(?:\[\[[^\]]*\]\]\s*)+", "", line)
        hidden = any(stack) or line.startswith("static ")
        m = ALIAS.match(line) or USING_DECLARATION.match(line)
        if m:
            local.add(m.group(1))
            aliases[m.group(1)] = " ".join(line.split())
            continue
        m = MOCK_MACRO.match(line)
        if m:
            local.add(m.group(1))
            continue
        # Types and constants of a source file belong to that file, in whatever namespace.
        m = TYPE.match(line) or VARIABLE.match(line)
        if m:
            local.add(m.group(1))
        else:
            m = FUNCTION.match(line)
            if m and hidden and not QUALIFIED.search(line[: m.end()]) and m.group(1) != "operator":
                local.add(m.group(1))
    return local, aliases, frozenset(opened_namespaces), alone


def clash(a, b):
    """Whether two sources cannot share a batch: a file-local name of one is an unqualified name
    of the other. The same alias declared alike in both names the same type and is no clash."""
    names = (a["local"] & b["names"]) | (b["local"] & a["names"])
    return any(a["aliases"].get(n) is None or a["aliases"].get(n) != b["aliases"].get(n)
               for n in names)


def main(argv):
    recurse = "--recurse" in argv
    size = 8
    args = []
    it = iter(argv)
    for a in it:
        if a == "--size":
            size = int(next(it))
        elif not a.startswith("--"):
            args.append(a)
    if len(args) != 1 or size < 2:
        sys.stderr.write("usage: unity_batches.py [--recurse] [--size N] <folder>\n")
        return 2
    root = args[0]
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        paths += [os.path.join(folder, f) for f in files if f.endswith(".cpp")]
        if not recurse:
            break
    batches = []  # [namespaces the batch's files opened, [source]]
    for path in sorted(paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        local, aliases, namespaces, alone = file_facts(text)
        if alone:
            continue
        source = {"path": path, "local": local, "aliases": aliases,
                  "names": unqualified_names(text)}
        for batch in batches:
            opened, members = batch
            if opened <= namespaces and len(members) < size and not any(
                    clash(source, other) for other in members):
                members.append(source)
                batch[0] = namespaces
                break
        else:
            batches.append([namespaces, [source]])
    number = 0
    for _, members in batches:
        if len(members) < 2:
            continue
        number += 1
        for source in members:
            print(f"batch{number}\t{os.path.relpath(source['path'], root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
