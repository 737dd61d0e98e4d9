#!/usr/bin/env python3
"""Fails when a file of the upgrader includes a header of a higher layer.

The upgrader's logic is layered, lowest first:
    common -> link -> package -> upgrade -> shell
A folder may include headers of its own layer and of the layers below it,
never of one above. The logic includes neither Qt nor an operating-system
header; everything outside comes through common/host.h. The hosts (posix,
win32, qtcore, testing) and the front ends (qt, console, fleet, main) sit
above the logic; of them, the hosts never include a front end. A folder of
sources that is none of these is reported, so that a new one is placed
before it is used.

Of the rest of the repository the logic includes one header only:
isp/tool_output.h, the phrases vt5280isp prints, which the burn-progress
reader parses. That header itself includes standard headers only, so it
brings nothing else of the tool along.

Usage: check_layers.py REPOSITORY_ROOT
"""
import pathlib
import re
import sys

LOGIC = ["common", "link", "package", "upgrade", "shell"]
HOSTS = ["posix", "win32", "qtcore", "testing"]
FRONT_ENDS = ["qt", "console", "fleet", "main"]
# Folders without sources of their own.
OTHER = ["tests", "tools"]

# Headers the logic must not reach for: Qt, POSIX and Win32.
FORBIDDEN_SYSTEM = re.compile(
    r"^(Q[A-Za-z]+|Qt[A-Za-z]+/.*|unistd\.h|fcntl\.h|dirent\.h|poll\.h|termios\.h|signal\.h|"
    r"spawn\.h|pty\.h|fnmatch\.h|sys/.*|windows\.h|winbase\.h|shellapi\.h|io\.h|direct\.h)$")
# The one header from outside upgrader/ that the logic may include.
TOOL_OUTPUT = "isp/tool_output.h"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path: pathlib.Path, upgrader: pathlib.Path):
    rel = path.relative_to(upgrader).parts
    return rel[0] if len(rel) > 1 else None


def includes(path: pathlib.Path):
    """(line number, quote, target) of each #include of a file."""
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1), m.group(2)


def check_tool_output(root: pathlib.Path):
    """The tool's output header includes nothing but standard headers."""
    path = root / TOOL_OUTPUT
    if not path.exists():
        return []
    return [f"{TOOL_OUTPUT}:{number}: {target}: included by the logic, it includes "
            "standard headers only"
            for number, quote, target in includes(path)
            if quote == '"' or FORBIDDEN_SYSTEM.match(target)]


def check(root: pathlib.Path):
    upgrader = root / "upgrader"
    problems = check_tool_output(root)
    for path in sorted(upgrader.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "tests" in path.relative_to(upgrader).parts:
            continue
        own = layer_of(path, upgrader)
        if own is not None and own not in LOGIC + HOSTS + FRONT_ENDS + OTHER:
            problems.append(f"{path.relative_to(root)}: the folder {own} is in no layer")
            continue
        for number, quote, target in includes(path):
            where = f"{path.relative_to(root)}:{number}: {target}"
            if own in LOGIC and quote == "<" and FORBIDDEN_SYSTEM.match(target):
                problems.append(f"{where}: the logic includes no Qt or system header")
            if not target.startswith("upgrader/"):
                if own in LOGIC and quote == '"' and target != TOOL_OUTPUT:
                    problems.append(f"{where}: of the rest of the repository the logic "
                                    f"includes {TOOL_OUTPUT} only")
                continue
            parts = pathlib.PurePosixPath(target).parts
            other = parts[1] if len(parts) > 2 else None
            if own in LOGIC:
                if other not in LOGIC:
                    problems.append(f"{where}: the logic includes a host or front end")
                elif LOGIC.index(other) > LOGIC.index(own):
                    problems.append(f"{where}: {own} includes the higher layer {other}")
            elif own in HOSTS and other in FRONT_ENDS:
                problems.append(f"{where}: a host includes the front end {other}")
    return problems


def self_test():
    """The check must find each kind of break in a small tree made for it."""
    import tempfile
    cases = {
        "link/a.cpp": '#include "upgrader/shell/app.h"',      # a higher layer
        "common/b.h": '#include "upgrader/qt/views.h"',       # a front end
        "upgrade/c.cpp": "#include <unistd.h>",               # an OS header
        "posix/d.cpp": '#include "upgrader/console/x.h"',     # a host on a front end
        "upgrade/f.cpp": '#include "isp/wire.h"',             # the tool beyond its output
        "link/g.h": '#include "serial/serial_port.h"',        # a port beside the host
        "posix/j.cpp": '#include "upgrader/fleet/fleet_run.h"',  # a host on the fleet
        "package/k.cpp": '#include "upgrader/fleet/x.h"',     # the logic on the fleet
        "newfolder/l.cpp": '#include <string>',               # a folder in no layer
    }
    fine = {
        "shell/e.cpp": '#include "upgrader/link/link.h"\n#include <string>',
        "upgrade/h.cpp": f'#include "{TOOL_OUTPUT}"',
        "console/i.cpp": '#include "isp/wire.h"\n#include "serial/serial_port.h"',
        "fleet/m.cpp": '#include "upgrader/console/console_run.h"\n#include <unistd.h>',
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text in {**cases, **fine}.items():
            path = root / "upgrader" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text + "\n")
        # The tool's output header drawing in more of the tool is a break too.
        header = root / TOOL_OUTPUT
        header.parent.mkdir(parents=True)
        header.write_text('#include <cstddef>\n#include "isp/console.h"\n')
        found = check(root)
    flagged = {p.split(":")[0] for p in found}
    expected = {f"upgrader/{rel}" for rel in cases} | {TOOL_OUTPUT}
    if flagged != expected:
        print(f"self-test: flagged {sorted(flagged)}, expected {sorted(expected)}")
        return False
    return True


def main():
    if not self_test():
        return 2
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layers")
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
