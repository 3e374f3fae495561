#!/usr/bin/env python3
"""Writes the linker script that gathers the code a `kavrik chat` start runs
at the front of the program's text. A build step of the Release program
(kavrik-cli/CMakeLists.txt) runs it on every link, from the program as it is.

A page fault on the program's code maps the whole cached block around the
page, so the resident size of a start follows the number of 64 KiB blocks
its code touches, not the amount of code it runs. Gathering that code cuts
the blocks from ~50 to a handful (bench/kavrik_chat_ready_bench.cpp compares
the program with and without the order).

Usage: start_order.py PROGRAM LINK_MAP OUTPUT [VALGRIND]
  PROGRAM   the program linked without the order, with -Wl,-Map,LINK_MAP
  OUTPUT    the linker script to write
  VALGRIND  the valgrind program (default: valgrind from PATH)

It runs a chat start of PROGRAM under callgrind (valgrind) in a scratch home,
with no model server (the start goes on without one) and its input closed,
and keeps the code sections of the functions that ran, in order of first run.
"""
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile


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


def run_start(program_path, callgrind_out, valgrind):
    """Runs `kavrik chat` of the program under callgrind until its input ends."""
    scratch = tempfile.mkdtemp(prefix="kavrik-start-order-")
    try:
        os.makedirs(os.path.join(scratch, "work"))
        env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "NO_COLOR": "1",
               "KAVRIK_HOME": os.path.join(scratch, ".kavrik"),
               # The discard port: nothing answers there, and nothing leaves
               # the machine.
               "OLLAMA_HOST": "http://127.0.0.1:9"}
        subprocess.run([valgrind, "--tool=callgrind", "--demangle=no",
                        "--callgrind-out-file=" + callgrind_out, program_path,
                        "--no-start-engine", "chat", "m", os.path.join(scratch, "work")],
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=True, timeout=300)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def start_sections(callgrind_out, link_map, program_path):
    """The linker script lines of the code sections the start ran, in order."""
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
    # Single functions first, then whole files; by name within each, so that
    # the same program gives the same script.
    return sorted(chosen, key=lambda n: (n.endswith("(.text)"), n))


def main():
    program_path, link_map, output = sys.argv[1:4]
    valgrind = sys.argv[4] if len(sys.argv) > 4 else "valgrind"
    # The order only saves the start some page faults: when it cannot be
    # made, the program is linked in the linker's own order and works the same.
    names = []
    try:
        with tempfile.TemporaryDirectory(prefix="kavrik-callgrind-") as scratch:
            callgrind_out = os.path.join(scratch, "start.cg")
            run_start(program_path, callgrind_out, valgrind)
            names = start_sections(callgrind_out, link_map, program_path)
    except (OSError, subprocess.SubprocessError) as error:
        print("start_order.py: warning: no start order, the linker's order is kept: %s" % error,
              file=sys.stderr)
    if not names:
        print("start_order.py: warning: the chat start of %s ran none of its code" % program_path,
              file=sys.stderr)
    text = ("/* The code a `kavrik chat` start runs, gathered at the front of the\n"
            "   program's text so that the start touches few blocks of it.\n"
            "   Written by tools/start_order.py at build time. */\n"
            "SECTIONS\n{\n  .text.kavrik_start :\n  {\n")
    text += "".join("    %s\n" % name for name in names)
    text += "  }\n}\nINSERT BEFORE .text;\n"
    with open(output + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
