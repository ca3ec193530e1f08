#!/usr/bin/env python3
"""End to end with real parts: the driver (ZORWEX.so, or ZORWEX.dll under Wine)
polls the demo's two simulated UPS through zorwex-host and traces every frame;
zorwex-trace decodes the trace in both formats, and the profile it makes from a
trace lets the simulator answer the driver as the original run did.

usage: trace_roundtrip_test.py linux|win32 BUILD_DIR SIMULATOR SOURCE_DIR [LINUX_TOOL]

LINUX_TOOL, for the win32 run: the Linux build's zorwex-trace, which decodes the
DLL's traces too. Exit 77 (skipped) when the simulator is not built.
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile

MODE, BUILD, SIM, SRC = sys.argv[1:5]
LINUX_TOOL = sys.argv[5] if len(sys.argv) > 5 and os.access(sys.argv[5], os.X_OK) else ""
WIN = MODE == "win32"
EXE = ".exe" if WIN else ""
WINE_EXEC = os.path.join(SRC, "cmake", "wine-exec.sh")

failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or not detail else "\n    " + detail))
    if not ok:
        failures.append(what)
    return ok


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def run(args, env, check_rc=None):
    """Runs a program of the build (under Wine for the win32 build)."""
    if WIN and args[0].endswith(".exe"):
        args = [WINE_EXEC] + args
    # Files, not pipes: Wine's helper processes may hold a pipe open after
    # the program has ended.
    with tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
        p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                           timeout=300)
        o.seek(0)
        e.seek(0)
        out = o.read().decode("utf-8", "replace").replace("\r", "")
        err = e.read().decode("utf-8", "replace").replace("\r", "")
    if check_rc is not None and p.returncode not in check_rc:
        raise SystemExit("%s exited %d\n%s\n%s" % (args, p.returncode, out[-2000:], err[-2000:]))
    return p.returncode, out, err


class Simulator:
    def __init__(self, work, profile):
        self.link = os.path.join(work, "link")
        self.control = os.path.join(work, "control")
        self.log = os.path.join(work, "upssim-%d.log" % len(os.listdir(work)))
        self.proc = subprocess.Popen(
            [SIM, "--link", self.link, "--profile", profile, "--control", self.control,
             "--log", self.log], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY"):
            self.stop()
            raise SystemExit("the simulator did not get ready")

    def send(self, command):
        with open(self.control, "w") as f:
            f.write(command + "\n")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)

    def events(self):
        """(kind, hex bytes, tag) of every request and answer, in order."""
        out = []
        with open(self.log) as f:
            for line in f:
                parts = line.split()
                if len(parts) < 2 or parts[1] not in ("REQ", "ANS"):
                    continue
                words = parts[2:]
                tag = ""
                if words and not re.fullmatch("[0-9A-F]{2}", words[-1]):
                    tag = words.pop()  # the fault of an answer
                if words == ["-"]:  # nothing sent: "- silence"
                    words = []
                out.append((parts[1], " ".join(words), tag))
        return out


def sqlite(db, sql_text):
    subprocess.run(["sqlite3", db], input=sql_text.encode("gbk"), check=True)


def main():
    if not os.access(SIM, os.X_OK):
        print("SKIP: no simulator at %s (build the Linux tree first)" % SIM)
        return 77
    if WIN and not os.environ.get("WINEPREFIX"):
        print("SKIP: WINEPREFIX is not set (./run test prepares one)")
        return 77
    work = tempfile.mkdtemp(prefix="zorwex-trace-test.")
    sims = []
    module_ini = None
    saved_ini = None
    try:
        env = dict(os.environ)
        arch = "i386-linux-gnu" if WIN else "x86_64-linux-gnu"
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write("[SQLite3]\nDriver=/usr/lib/%s/odbc/libsqlite3odbc.so\n" % arch)
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write("[MODULE MDB]\nDriver=SQLite3\nDatabase=%s/module.db\n" % work)
        env.update(ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"))
        os.mkdir(os.path.join(work, "BINR"))
        link = os.path.join(work, "link")
        port = win_path(link) if WIN else "COM1"

        # The demo's configuration: two UPS on one line, 4 modules and 2 PDUs each.
        fixtures = os.path.join(SRC, "tests", "fixtures")
        sql = ""
        for name in ("equip_schema.sql", "points_schema.sql", "templates.sql"):
            with open(os.path.join(fixtures, name), encoding="utf-8") as f:
                sql += f.read()
        for n in (1, 2):
            sql += ("INSERT INTO equip VALUES ('演示站','%d','%d号UPS','0%d','ZORWEX.DLL',1000,"
                    "'','','','','','%s',9600,'F',8,1,100,'','','');\n" % (n, n, n, port))
        sqlite(os.path.join(work, "module.db"), sql)
        for n in ("1", "2"):
            run([os.path.join(BUILD, "zorwex-points" + EXE), "--equip", n, "--modules", "4",
                 "--module-addr", "00", "--pdus", "2", "--pdu-addr", "B0"], env, check_rc=[0])

        if WIN:
            module_ini = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "Module.ini")
            if os.path.exists(module_ini):
                with open(module_ini, "rb") as f:
                    saved_ini = f.read()
        else:
            module_ini = os.path.join(work, "Module.ini")
            env["MODULE_INI"] = module_ini

        def set_hex(hexlog):
            with open(module_ini, "w", newline="") as f:
                f.write("[LOGFILE]\r\nHadLog=1\r\nHexLog=%d\r\n" % hexlog)
                if not WIN:
                    f.write("[ZORWEX PORTS]\r\nCOM1=%s\r\n" % link)

        trace_file = os.path.join(work, "BINR", "DebugComNN.log")

        def host(*equips):
            args = [os.path.join(BUILD, "zorwex-host" + EXE), "--project-path",
                    win_path(work) if WIN else work, "--cycles", "1"]
            for e in equips:
                args += ["--equip", str(e)]
            if not WIN:
                args += ["--library", os.path.join(BUILD, "ZORWEX.so")]
            rc, out, err = run(args, env, check_rc=[0, 3])
            return [l for l in out.splitlines() if l.startswith("cycle ")]

        def take_trace(name):
            path = os.path.join(work, name)
            os.rename(trace_file, path)
            return path

        def tool(*args, rc_ok=(0,), linux=False):
            exe = LINUX_TOOL if linux else os.path.join(BUILD, "zorwex-trace" + EXE)
            args = [win_path(a) if (WIN and not linux and a.startswith(work)) else a for a in args]
            rc, out, err = run([exe] + args, env)
            if rc not in rc_ok:
                raise SystemExit("zorwex-trace %s exited %d: %s" % (args, rc, err))
            return out, err

        def decode(path, *extra, linux=False):
            out, _ = tool("decode", path, "--json", *extra, linux=linux)
            objects = [json.loads(l) for l in out.splitlines() if l.strip()]
            return [o for o in objects if "exchange" in o], objects[-1]["summary"]

        demo_profile = os.path.join(fixtures, "demo_ups.profile")

        # --- the original run, traced in both formats ---
        sim = Simulator(work, demo_profile)
        sims.append(sim)
        set_hex(1)
        original = host(1, 2)
        hex_trace = take_trace("hex.log")
        set_hex(0)
        ascii_run = host(1, 2)
        ascii_trace = take_trace("ascii.log")
        sim.stop()
        events = sim.events()
        requests = [e[1] for e in events if e[0] == "REQ"]
        answers = [e[1] for e in events if e[0] == "ANS"]
        check("the original run read every point", len(original) == 176 and
              all(l.endswith("status 1") for l in original), "\n".join(original[:5]))
        check("the ASCII run read the same", ascii_run == original)

        tools = [False] + ([True] if LINUX_TOOL else [])
        for linux in tools:
            who = " (Linux tool)" if linux and WIN else ""
            xs, summary = decode(hex_trace, linux=linux)
            check("hex: one exchange per request the simulator took" + who,
                  [x["request"] for x in xs] == requests[:len(xs)] and len(xs) * 2 == len(requests),
                  "%d exchanges, %d requests" % (len(xs), len(requests)))
            check("hex: every answer as the simulator sent it, judged valid" + who,
                  [x["answer"] for x in xs] == answers[:len(xs)] and
                  all(x["outcome"] == "valid" for x in xs))
            check("hex: the requests name device, code and unit" + who,
                  [(x["device"], x["code"], x["sub"]) for x in xs[:3]] ==
                  [("01", "01", None), ("01", "04", None), ("01", "02", "00")])
            check("hex: summary" + who, summary["exchanges"] == 16 and summary["valid"] == 16 and
                  summary["retries"] == 0 and summary["silent_attempts"] == 0 and
                  summary["damaged_places"] == 0, str(summary))

            xs, summary = decode(ascii_trace, linux=linux)
            second = answers[len(answers) // 2:]
            check("ASCII: each answer shown up to its first 00 byte" + who,
                  [x["answer"] for x in xs] == [cut_at_zero(a) for a in second])
            check("ASCII: whole frames judged, the rest partial" + who,
                  all(x["outcome"] == ("valid" if x["answer"] == a else "partial")
                      for x, a in zip(xs, second)) and
                  summary["partial"] > 0 and summary["exchanges"] == 16, str(summary))
            check("ASCII: a request that stops at its 00 unit byte still names the unit" + who,
                  xs[2]["sub"] == "00" and xs[2]["request_partial"])

        # The values the driver answered are the values --points reads.
        xs, _ = decode(hex_trace, "--points", "MODULE MDB", "--equip", "1")
        decoded = {}
        for x in xs:
            for p in x["points"]:
                decoded[(p["kind"], p["no"])] = p["value"]
        host_values = {}
        for l in original:
            w = l.split()
            if w[3] == "1":
                host_values[(w[4], int(w[5]))] = int(w[w.index("=") + 1])
        check("--points reads what the driver answered for every point of equipment 1",
              len(host_values) == 88 and
              all(decoded.get(k) == v for k, v in host_values.items()),
              str([(k, v, decoded.get(k)) for k, v in host_values.items()
                   if decoded.get(k) != v][:5]))

        # With the UPS model: the model's names, and values in their units.
        model = os.path.join(work, "ups-model.json")
        shutil.copy(os.path.join(SRC, "docs", "examples", "ups-model.json"), model)
        bad_model = os.path.join(work, "bad-model.json")
        with open(bad_model, "w") as f:
            f.write('{"format": 1,\n "points": 7}\n')
        xs, _ = decode(hex_trace, "--points", "MODULE MDB", "--equip", "1", "--model", model)
        named = {}
        for x in xs:
            for p in x["points"]:
                named[(p["kind"], p["no"])] = p
        voltage = [p for p in named.values() if p.get("variable") == "input.L1-N.voltage"]
        check("--model: every point of equipment 1 has the model's meaning",
              len(named) == 88 and
              all("variable" in p or "flag" in p or "alarm" in p for p in named.values()),
              str([p for p in named.values() if "variable" not in p and "flag" not in p
                   and "alarm" not in p][:3]))
        check("--model: an analog value in its variable's unit",
              len(voltage) == 1 and voltage[0]["variable_unit"] == "V" and
              abs(voltage[0]["variable_value"] - voltage[0]["value"] * 0.1) < 1e-6, str(voltage))
        out, _ = tool("decode", hex_trace, "--points", "MODULE MDB", "--equip", "1", "--model", model)
        check("--model: the text view names the variables with their units",
              re.search(r"\(6_0_16\) = \d+  input\.L1-N\.voltage [\d.]+ V", out) is not None and
              re.search(r"\[module 00\] experimental\.module\.status (on|off)", out) is not None,
              out[:600])

        # Damaged and foreign input: a message with the line, never a crash.
        with open(hex_trace, "rb") as f:
            head = f.read(1000)
        cut = os.path.join(work, "cut.log")
        with open(cut, "wb") as f:
            f.write(head + b"\x7fELF\x01\x02\x00\r\n" + head[:30])
        empty = os.path.join(work, "empty.log")
        open(empty, "wb").close()
        cli_cases = [
            (["decode", cut], 3, "cut.log line 11: not a line of the driver's trace"),
            (["decode", cut], 3, "cut.log line 12: the last line stops inside its time stamp"),
            (["profile", cut], 3, "cut.log line 11:"),
            (["decode", os.path.join(work, "module.db")], 1, "holds no line of the driver's trace"),
            (["decode", empty], 1, "is empty: the driver traced nothing there"),
            (["decode", os.path.join(work, "missing.log")], 1, "cannot read"),
            (["decode", hex_trace, "--equip", "1"], 2, "--points DSN and --equip N go together"),
            (["decode", hex_trace, "--points", "X;DRIVER=y", "--equip", "1"], 2,
             "needs an ODBC data source name"),
            (["decode", hex_trace, "--points", "MODULE MDB", "--equip", "7"], 1,
             "equipment 7 is not in table equip"),
            (["replay", hex_trace], 2, "unknown command"),
            (["decode", hex_trace, "--points", "MODULE MDB", "--equip", "1", "--model", bad_model],
             1, "bad-model.json:2: \"points\" must be a list"),
            (["decode", hex_trace, "--model", model], 2, "--model goes with --points DSN --equip N"),
        ]
        for args, want_rc, want_text in cli_cases:
            rc, out, err = run([os.path.join(BUILD, "zorwex-trace" + EXE)] +
                               [win_path(a) if WIN and a.startswith(work) else a for a in args],
                               env)
            check("%s %s: exit %d, message" % (args[0], os.path.basename(args[1]), want_rc),
                  rc == want_rc and want_text in err, "exit %d: %s" % (rc, err))

        # --- round trip: trace -> profile -> simulator -> driver ---
        out, _ = tool("profile", ascii_trace, rc_ok=(1,))
        check("profile refuses an ASCII trace", out == "")
        site = os.path.join(work, "site.profile")
        out, _ = tool("profile", hex_trace)
        with open(site, "w") as f:
            f.write(out)
        sim = Simulator(work, site)
        sims.append(sim)
        set_hex(1)
        replay = host(1, 2)
        sim.stop()
        check("the driver reads the same values from the site's profile", replay == original,
              "\n".join(a + "  |  " + b for a, b in zip(original, replay) if a != b)[:600])
        take_trace("replay.log")

        # --- faults: kept as simulator faults at the same requests ---
        sim = Simulator(work, demo_profile)
        sims.append(sim)
        # The cabinet's first read gives up after four bad answers, the next
        # one retries once: a read that never got a valid answer replays too.
        sim.send("fault checksum 5")
        faulty = host(1)
        sim.stop()
        fault_trace = take_trace("faults.log")
        xs, summary = decode(fault_trace)
        check("faults: failures by cause, retries, the read given up",
              summary["failures"] == {"checksum": 5} and summary["retries"] == 4 and
              summary["given_up"] == 1 and summary["silent_attempts"] == 0, str(summary))
        check("faults: the fourth failed attempt gives up",
              [x["attempt"] for x in xs[:6]] == [1, 2, 3, 4, 1, 2] and xs[3]["gave_up"])
        check("faults: the read given up shows in the driver's answers",
              any(l.endswith("status 2") for l in faulty))
        out, _ = tool("profile", fault_trace, "--keep-faults")
        with open(site, "w") as f:
            f.write(out)
        check("faults: kept as fault lines", out.count("\nfault ") == 5, out)
        sim = Simulator(work, site)
        sims.append(sim)
        again = host(1)
        sim.stop()
        check("faults: the driver reads the same values and statuses from the replay",
              again == faulty,
              "\n".join(a + "  |  " + b for a, b in zip(faulty, again) if a != b)[:600])
        xs2, summary2 = decode(take_trace("faults-replay.log"))
        check("faults: the replay's trace decodes to the same outcomes",
              [(x["request"], x["outcome"], x["cause"]) for x in xs2] ==
              [(x["request"], x["outcome"], x["cause"]) for x in xs])
    finally:
        for s in sims:
            s.stop()
        if WIN and module_ini:
            if saved_ini is not None:
                with open(module_ini, "wb") as f:
                    f.write(saved_ini)
            elif os.path.exists(module_ini):
                os.remove(module_ini)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all trace checks passed")
    return 0


def cut_at_zero(hex_bytes):
    """What the ASCII format shows of the bytes: up to the first 00."""
    words = hex_bytes.split()
    return " ".join(words[:words.index("00")] if "00" in words else words)


if __name__ == "__main__":
    sys.exit(main())
