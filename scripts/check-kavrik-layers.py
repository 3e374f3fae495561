#!/usr/bin/env python3
"""Checks the include lines of kavrik's core against its layering.

kavrik-kernel/ holds three layers, lowest first: conversation, tools, agent;
the coding host (kavrik-coding/, beside it) is the layer above them. A source
or header may include headers of its own layer and of the layers below it,
never of one above nor of the command line (kavrik_cli); and inside a layer
the folders (text/, mcp/, guards/, ...) form no cycle of includes. Prints
every offending include and exits with 1, or exits with 0 when all is in
order.

The other front ends built over the core (HOSTS, folders beside
kavrik-kernel/) may include the core's three layers and their own headers,
never the command line's or another front end's; their folders form no
cycle either.

Usage: check-kavrik-layers.py [kavrik-kernel folder]
"""
import os
import re
import sys

LAYERS = ["conversation", "tools", "agent", "coding"]
# Front ends that no layer may include.
FRONT_ENDS = ["kavrik_cli"]
# Other front end folders -> the kavrik include roots they may use besides
# their own: the core's three layers, and for the general host the voice
# host it transcribes through.
HOSTS = {
    "kavrik-general": ["kavrik_conversation", "kavrik_tools", "kavrik_agent", "kavrik_voice"],
    "kavrik-voice": ["kavrik_conversation", "kavrik_tools", "kavrik_agent"],
}


def layer_root_of(kernel, layer):
    """The folder of a layer: kavrik-kernel/<layer>, or kavrik-<layer> beside it."""
    if layer == "coding":
        return os.path.join(os.path.dirname(os.path.abspath(kernel)), "kavrik-coding")
    return os.path.join(kernel, layer)


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def folder_of(layer_root, path):
    """The folder of a file below include/kavrik_<layer>/, src/ or tests/."""
    rel = os.path.relpath(path, layer_root).split(os.sep)
    parts = rel[2:] if rel[0] == "include" else rel[1:]
    return parts[0] if len(parts) > 1 else "."


def kernel_of(layer, layer_root):
    """The kavrik-kernel folder, given any layer's folder."""
    if layer == "coding":
        return os.path.join(os.path.dirname(layer_root), "kavrik-kernel")
    return os.path.dirname(layer_root)


def target_of(include, layer, layer_root, including_file):
    """(layer, folder) that an include line names, or None outside kavrik."""
    if include.startswith("."):
        # A path relative to the including file: whatever file it reaches.
        reached = os.path.normpath(os.path.join(os.path.dirname(including_file), include))
        for other in LAYERS:
            root = layer_root_of(kernel_of(layer, layer_root), other)
            rel = os.path.relpath(reached, root).split(os.sep)
            if rel[0] != ".." and len(rel) > 1:
                return other, folder_of(root, reached)
        return None
    parts = include.split("/")
    for other in LAYERS:
        if parts[0] == "kavrik_" + other and len(parts) > 1:
            return other, parts[1] if len(parts) > 2 else "."
    if len(parts) > 1 and os.path.isfile(os.path.join(layer_root, "src", include)):
        return layer, parts[0]
    return None


def find_cycles(edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for succ in edges.get(node, ()):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def check_hosts(kernel):
    """Include lines of the front ends: allowed roots only, no folder cycles."""
    problems = []
    for host, allowed in HOSTS.items():
        root = os.path.join(kernel, "..", host)
        own = host.replace("-", "_")
        edges, witness = {}, {}
        for sub in ("include", "src", "tests"):
            for dirpath, _, names in os.walk(os.path.join(root, sub)):
                for name in sorted(names):
                    if not name.endswith((".h", ".cpp")):
                        continue
                    path = os.path.join(dirpath, name)
                    source = folder_of(root, path)
                    with open(path, encoding="utf-8") as text:
                        for number, line in enumerate(text, 1):
                            match = INCLUDE.match(line)
                            if not match:
                                continue
                            parts = match.group(1).split("/")
                            where = f"{host}/{os.path.relpath(path, root)}:{number}"
                            if parts[0].startswith("kavrik_") and parts[0] not in allowed + [own]:
                                problems.append(f"{where}: {host} includes {match.group(1)}")
                            elif parts[0] == own and len(parts) > 2 and sub != "tests" \
                                    and parts[1] != source:
                                edges.setdefault(source, set()).add(parts[1])
                                witness.setdefault((source, parts[1]), where)
        for cycle in find_cycles(edges):
            pairs = [f"{witness[(a, b)]} ({a}/ -> {b}/)" for a in cycle for b in cycle
                     if (a, b) in witness]
            problems.append(f"{host}'s folders {', '.join(cycle)} include each other: "
                            + "; ".join(pairs))
    return problems


def main():
    kernel = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "kavrik-kernel")
    problems = []
    for rank, layer in enumerate(LAYERS):
        layer_root = layer_root_of(kernel, layer)
        edges, witness = {}, {}
        for sub in ("include", "src", "tests"):
            for dirpath, _, names in os.walk(os.path.join(layer_root, sub)):
                for name in sorted(names):
                    if not name.endswith((".h", ".cpp")):
                        continue
                    path = os.path.join(dirpath, name)
                    source = folder_of(layer_root, path)
                    with open(path, encoding="utf-8") as text:
                        for number, line in enumerate(text, 1):
                            match = INCLUDE.match(line)
                            if not match:
                                continue
                            where = f"{os.path.relpath(path, kernel)}:{number}"
                            if match.group(1).split("/")[0] in FRONT_ENDS:
                                problems.append(f"{where}: the {layer} layer includes "
                                                f"{match.group(1)} of a front end")
                                continue
                            target = target_of(match.group(1), layer, layer_root, path)
                            if target is None:
                                continue
                            if LAYERS.index(target[0]) > rank:
                                problems.append(f"{where}: the {layer} layer includes "
                                                f"{match.group(1)} of the {target[0]} layer")
                            # A test may use any folder of its layer; only the
                            # code's own folders must not form a cycle.
                            elif sub != "tests" and target[0] == layer and target[1] != source:
                                edges.setdefault(source, set()).add(target[1])
                                witness.setdefault((source, target[1]), where)
        for cycle in find_cycles(edges):
            pairs = [f"{witness[(a, b)]} ({a}/ -> {b}/)" for a in cycle for b in cycle
                     if (a, b) in witness]
            problems.append(f"the {layer} layer's folders {', '.join(cycle)} include each "
                            "other: " + "; ".join(pairs))
    problems += check_hosts(kernel)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
