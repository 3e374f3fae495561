#!/usr/bin/env python3
"""Writes kavrik-cli/start_order.ld: the code sections a `kavrik chat` start
runs, to be placed next to each other at the front of the program's text.

A page fault on the program's code maps the whole cached block around the
page, so the resident size of a start follows the number of 64 KiB blocks
its code touches, not the amount of code it runs. Gathering that code cuts
the blocks from ~50 to a handful.

Usage (from a Release build with function sections, i.e. build/bench):
  1. Link the program with a map: add -Wl,-Map,kavrik.map to its link line.
  2. Run a chat start under callgrind with names kept mangled, e.g.
       valgrind --tool=callgrind --demangle=no --callgrind-out-file=start.cg \\
         kavrik --no-start-engine chat MODEL WORKDIR < /dev/null
     with OLLAMA_HOST pointing at a model server on loopback (or none).
  3. update_start_order.py start.cg kavrik.map kavrik > start_order.ld

A stale list costs nothing but pages: names that no longer exist match no
section, and new functions simply stay where the linker puts them.
"""
import bisect
import re
import subprocess
import sys


def executed_functions(callgrind_out, program):
    """Names of the program's functions that ran, in order of first mention."""
    objects, functions, order, seen = {}, {}, [], set()
    current_object = None
    for line in open(callgrind_out, encoding="utf-8", errors="replace"):
        m = re.match(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        kind, ident, name = m.groups()
        if kind in ("ob", "cob"):
            if name:
                objects[ident] = name
            if kind == "ob":
                current_object = objects[ident]
        else:
            if name:
                functions[ident] = name.split("'")[0]
            # Valgrind may file code outside a section named .text under
            # "???"; the program's symbol table sorts the names out later.
            if kind == "fn" and current_object and (current_object.endswith("/" + program) or
                                                    current_object == "???"):
                fn = functions[ident]
                if fn not in seen:
                    seen.add(fn)
                    order.append(fn)
    return order


def text_input_sections(link_map):
    """(address, size, section name, input file) of every input code section."""
    sections = []
    lines = open(link_map, encoding="utf-8", errors="replace").read().split("\n")
    # The discarded sections are listed first, all at address 0.
    first = next((i for i, line in enumerate(lines) if line.startswith("Linker script and memory map")),
                 0)
    for i in range(first, len(lines)):
        line = lines[i]
        m = re.match(r"^ (\.text\S*)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)", line)
        if m:
            sections.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4)))
            continue
        m = re.match(r"^ (\.text\S*)\s*$", line)
        if m and i + 1 < len(lines):
            parts = lines[i + 1].split()
            if len(parts) >= 3 and parts[0].startswith("0x"):
                sections.append((int(parts[0], 16), int(parts[1], 16), m.group(1), parts[2]))
    return sorted(s for s in sections if s[1] > 0)


def input_pattern(section, input_file):
    """The linker script line that selects one input section."""
    if section != ".text":
        return "*(%s)" % section
    # A whole file's plain code section: the files of our own targets are
    # built without a section per function, so the unit is the file.
    m = re.match(r"^.*/(lib[^/]+\.a)\((.+)\)$", input_file)
    if m:
        return "*%s:%s(.text)" % (m.group(1), m.group(2))
    return "*/%s(.text)" % input_file.rsplit("/", 1)[-1]


def main():
    callgrind_out, link_map, program_path = sys.argv[1:4]
    program = program_path.rsplit("/", 1)[-1]
    symbols = {}
    nm = subprocess.run(["nm", "--defined-only", program_path], capture_output=True, text=True,
                        check=True).stdout
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            symbols.setdefault(parts[2], int(parts[0], 16))
    sections = text_input_sections(link_map)
    starts = [s[0] for s in sections]
    chosen, seen = [], set()
    for fn in executed_functions(callgrind_out, program):
        address = symbols.get(fn)
        if address is None:
            continue
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= sections[i][0] + sections[i][1]:
            continue
        section, input_file = sections[i][2], sections[i][3]
        # Start-up and cold code keep their own places.
        if section in (".text.startup", ".text.unlikely", ".text.hot", ".text.exit"):
            continue
        if section.startswith(".text.startup.") or section.startswith(".text.unlikely."):
            continue
        # The C library's start files stay first.
        if section == ".text" and not re.search(r"(kavrik|lib(base|stdc\+\+)\.a)", input_file):
            continue
        name = input_pattern(section, input_file)
        if name not in seen:
            seen.add(name)
            chosen.append(name)
    out = sys.stdout
    out.write("/* The code a `kavrik chat` start runs, gathered at the front of the\n"
              "   program's text so that the start touches few blocks of it.\n"
              "   Written by tools/update_start_order.py; see there. */\n")
    out.write("SECTIONS\n{\n  .text.kavrik_start :\n  {\n")
    # Single functions first, then whole files.
    for name in sorted(chosen, key=lambda n: n.endswith("(.text)")):
        out.write("    %s\n" % name)
    out.write("  }\n}\nINSERT BEFORE .text;\n")


if __name__ == "__main__":
    main()
