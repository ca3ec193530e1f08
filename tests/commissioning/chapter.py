#!/usr/bin/env python3
"""The commissioning chapters of the manual as a test sees them.

usage: chapter.py OUT_DIR ROOT CHAPTER...

The chapters are read in the order given, as one text: in each, every
fenced block between <!-- commissioning:begin --> and
<!-- commissioning:end --> must follow a marker comment that says what the
test does with it:

  <!-- run -->              shell commands the test runs, in order, as one
                            session on a scratch copy of the machine
  <!-- line -->             shell commands that need the UPS on the line:
                            run in order like the run blocks, with the
                            simulator standing at the line's name while
                            they run
  <!-- shell -->            shell commands that cannot run there (real
                            devices, systemd, the network): syntax only
  <!-- windows -->          cmd.exe commands: quoting and known commands
  <!-- file PATH -->        the contents of the repository file PATH, which
                            is also checked as what its name says: an ini
                            file without a comment behind a value, udev
                            rules, a systemd unit
  <!-- sql -->              an example statement: syntax only (sqlite3)
  <!-- sample -->           output or a file as it looks: not checked

Writes OUT_DIR/run.sh (the run blocks), and checks the others; every
finding is printed and makes the exit status 1.
"""

import os
import re
import subprocess
import sys

MARK = re.compile(r"^<!--\s*(run|line|shell|windows|file|sql|sample)(?:\s+(\S+))?\s*-->\s*$")
FENCE = re.compile(r"^```(\S*)\s*$")
WINDOWS_COMMANDS = {"copy", "mkdir", "md", "cd", "reg", "set", "zorwex-host.exe",
                    "zorwex-points.exe", "zorwex-scan.exe", "type", "dir", "rem"}
# The UPS on the line, for the line blocks: the example cabinet, as step 9's
# rehearsal has it.
LINE_UP = """LINE_SIM_OUT=$(mktemp)
zorwex-upssim --link /dev/ttyUPS0 --profile /usr/share/zorwex/examples/demo_ups.profile \\
    >"$LINE_SIM_OUT" 2>/dev/null </dev/null &
LINE_SIM=$!
for _ in $(seq 300); do grep -q '^READY' "$LINE_SIM_OUT" && break; sleep 0.1; done
"""
LINE_DOWN = """kill "$LINE_SIM"; wait "$LINE_SIM" || true; rm -f "$LINE_SIM_OUT"
"""
# The Linux part runs as root on a minimal system, which has no sudo.
SUDO = re.compile(r"(^|[;&|(]\s*|\s)sudo\s")


def blocks(chapter):
    lines = open(chapter, encoding="utf-8").read().split("\n")
    try:
        begin = lines.index("<!-- commissioning:begin -->")
        end = lines.index("<!-- commissioning:end -->")
    except ValueError:
        raise SystemExit(f"chapter.py: {chapter} has no commissioning markers")
    mark, i = None, begin + 1
    while i < end:
        line = lines[i]
        m = MARK.match(line)
        if m:
            mark = (m.group(1), m.group(2), i + 1)
        elif FENCE.match(line):
            body, i = [], i + 1
            while i < end and lines[i] != "```":
                body.append(lines[i])
                i += 1
            yield mark, line[3:], "\n".join(body) + "\n", i
            mark = None
        i += 1


def check_windows(text, where, findings):
    for n, line in enumerate(text.splitlines()):
        stripped = line.strip()
        if not stripped or stripped.lower().startswith("rem "):
            continue
        if stripped.count('"') % 2:
            findings.append(f"{where}+{n}: unbalanced quotes: {line}")
        word = stripped.split()[0].lower()
        if word.startswith("%systemroot%") or word.startswith('"%systemroot%'):
            continue
        if word not in WINDOWS_COMMANDS:
            findings.append(f"{where}+{n}: unknown command {word!r}")
        if "$" in stripped:
            findings.append(f"{where}+{n}: a shell variable in a cmd.exe line: {line}")


INI_LINE = re.compile(r"^(\s*|[;#].*|\[[^\]]+\]|[^=;#\s][^=]*=.*)$")
UDEV_ITEM = re.compile(r'^[A-Z_]+(\{[^}]+\})?(==|!=|\+=|-=|:=|=)"[^"]*"$')
UDEV_KEYS = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "KERNELS", "ATTR", "ATTRS", "ENV",
             "DRIVERS", "SYMLINK", "GROUP", "OWNER", "MODE", "TAG", "NAME", "RUN"}
UNIT_KEYS = {
    "Unit": {"Description", "Documentation", "After", "Before", "Wants", "Requires", "BindsTo"},
    "Service": {"Type", "User", "Group", "SupplementaryGroups", "WorkingDirectory", "Environment",
                "EnvironmentFile", "ExecStart", "ExecStop", "Restart", "RestartSec",
                "SuccessExitStatus"},
    "Install": {"WantedBy", "RequiredBy", "Alias"},
}


def check_ini(text, where, findings):
    for n, line in enumerate(text.splitlines(), 1):
        if not INI_LINE.match(line):
            findings.append(f"{where} line {n}: not a section, key=value or comment: {line}")
        elif "=" in line and not line.lstrip().startswith((";", "#")) and \
                re.search(r"\s[;#]", line.split("=", 1)[1]):
            findings.append(f"{where} line {n}: a comment behind a value becomes part of it: {line}")


def check_udev(text, where, findings):
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        for item in (i.strip() for i in line.split(",")):
            m = UDEV_ITEM.match(item)
            if not m or re.match(r"[A-Z_]+", item).group(0) not in UDEV_KEYS:
                findings.append(f"{where} line {n}: not a udev key: {item}")


def check_unit(text, where, findings):
    section = None
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith(("#", ";")):
            continue
        m = re.match(r"^\[(\w+)\]$", line)
        if m:
            section = m.group(1)
            if section not in UNIT_KEYS:
                findings.append(f"{where} line {n}: unknown section [{section}]")
            continue
        key, eq, value = line.partition("=")
        if not eq or section not in UNIT_KEYS or key not in UNIT_KEYS[section]:
            findings.append(f"{where} line {n}: unknown setting in [{section}]: {line}")
        elif key == "ExecStart" and not value.startswith("/"):
            findings.append(f"{where} line {n}: ExecStart needs an absolute path")


FILE_CHECKS = {".ini": check_ini, ".rules": check_udev, ".service": check_unit}


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, root, chapters = argv[1], argv[2], argv[3:]
    findings, runs = [], []
    os.makedirs(out, exist_ok=True)
    marked = ((os.path.relpath(c, root), block) for c in chapters for block in blocks(c))
    for name, (mark, lang, body, line) in marked:
        where = f"{name}:{line}"
        if mark is None:
            findings.append(f"{where}: a block without a marker comment")
            continue
        kind, arg, _ = mark
        if kind in ("run", "line", "shell") and SUDO.search(body):
            findings.append(f"{where}: sudo, which a minimal system lacks (runuser -u USER --)")
        if kind == "run":
            runs.append((where, body, False))
        elif kind == "line":
            runs.append((where, body, True))
        elif kind == "shell":
            r = subprocess.run(["bash", "-n"], input=body, text=True, capture_output=True)
            if r.returncode:
                findings.append(f"{where}: bash -n: {r.stderr.strip()}")
        elif kind == "windows":
            check_windows(body, where, findings)
        elif kind == "sql":
            r = subprocess.run(["sqlite3", ":memory:"], text=True, capture_output=True,
                               input=open(os.path.join(root, "tests/fixtures/equip_schema.sql"),
                                          encoding="utf-8").read() + body)
            if r.returncode or r.stderr:
                findings.append(f"{where}: sqlite3: {r.stderr.strip()}")
        elif kind == "file":
            path = os.path.join(root, arg or "")
            if not os.path.isfile(path):
                findings.append(f"{where}: names {arg}, which is not a file of the repository")
            elif open(path, encoding="utf-8").read() != body:
                findings.append(f"{where}: differs from {arg}")
            else:
                check = FILE_CHECKS.get(os.path.splitext(path)[1])
                if check:
                    check(body, f"{where} ({arg})", findings)
    with open(os.path.join(out, "run.sh"), "w", encoding="utf-8") as f:
        f.write("# The run blocks of the commissioning chapters, in order.\n")
        f.write("set -euo pipefail\n")
        for where, body, on_line in runs:
            f.write(f"echo '==> {where}'\n")
            if on_line:
                f.write(LINE_UP)
            f.write(f"set -x\n{body}set +x\n")
            if on_line:
                f.write(LINE_DOWN)
    for finding in findings:
        print(f"FAIL: {finding}")
    print(f"{len(runs)} blocks to run, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
