#!/usr/bin/env python3
"""Prints the summary table of one benchmark run.

usage: summary.py READ_JSON DB_JSON ALLOC_JSON [FIELD_JSON]

READ_JSON, DB_JSON and FIELD_JSON are Google Benchmark outputs (--benchmark_out),
ALLOC_JSON the allocation test's --gtest_output=json file. Every figure is a ratio or a
count taken within this one run; the exit status is 1 when a target is missed.
"""
import json
import re
import platform
import sys


def load_runs(path):
    """Run name -> the figures of the run: the median of its repetitions
    when it was repeated, else its one measurement."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        data = {}  # the program failed before writing: every row reads "not run"
    runs, medians = {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(repeats:\d+|manual_time|iterations:\d+)", "", b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            runs[name] = {"error": b.get("error_message", "error")}
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return data.get("context", {}), runs


def machine_line(context):
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cpus = context.get("num_cpus", "?")
    mhz = context.get("mhz_per_cpu", "?")
    return (f"{platform.node()}: {platform.system()} {platform.release()} {platform.machine()}, "
            f"{model or 'unknown CPU'}, {cpus} CPUs at {mhz} MHz, "
            f"load average {context.get('load_avg', ['?'])[0] if context.get('load_avg') else '?'}, "
            f"benchmark library built as {context.get('library_build_type', '?')}")


class Table:
    def __init__(self):
        self.rows = []
        self.failed = False

    def add(self, what, target, measured, ratio_to_target, ok):
        self.failed = self.failed or not ok
        self.rows.append((what, target, measured, ratio_to_target, "pass" if ok else "FAIL"))

    def info(self, what, measured):
        self.rows.append((what, "-", measured, "-", "info"))

    def missing(self, what, target, why):
        self.failed = True
        self.rows.append((what, target, why, "-", "FAIL"))

    def print(self):
        header = ("measurement", "target", "measured", "measured/target", "result")
        widths = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(5)]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def time_ns(run):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


# A figure may exceed what the line and the settings allow by this much:
# the driver's own work and the machine's load.
FIELD_MARGIN = 1.1


def field_rows(t, fields, get):
    """The field timing at 9600 baud: cycles of a 16-module/8-PDU UPS and a
    dead UPS, each the median of several cycles, against the line's limit
    (bytes x byte time + the device's reply time) and what the settings add
    on purpose (a pacing gap before each request, reply time-outs)."""
    spec = get(fields, "Cycle/spec")
    if spec:
        t.info("cycle, 16 modules 8 PDUs at 9600 baud, historical exchange",
               f"{spec['cycle_ms'] / 1000:.2f} s = {spec['cycle_ms'] / spec['line_floor_ms']:.1f} x "
               f"the line's limit ({spec['line_floor_ms'] / 1000:.2f} s of bytes and reply time)")
    else:
        t.missing("cycle, historical exchange", "-", "not run")
    for name, what, gap in (
            ("Cycle/length", "cycle with FrameEnd=length / line's limit", "200 ms pacing"),
            ("Cycle/length_pacing20", "cycle with FrameEnd=length, Pacing=20 / line's limit",
             "20 ms pacing"),
            ("Cycle/advised", "cycle with the advised settings (Pacing=0) / line's limit", None)):
        run = get(fields, name)
        if not run:
            t.missing(what, f"<= {FIELD_MARGIN} x its floor", "not run")
            continue
        floor, own = run["line_floor_ms"], run["own_floor_ms"]
        ratio, limit = run["cycle_ms"] / floor, FIELD_MARGIN * own / floor
        target = f"<= {limit:.2f}" + (
            f" ({FIELD_MARGIN} x (limit + {run['groups']:.0f} x {gap}))" if gap else "")
        t.add(what, target,
              f"{ratio:.3f} ({run['cycle_ms'] / 1000:.3f} / {floor / 1000:.3f} s, "
              f"median of {run['cycles']:.0f}, worst {run['worst_ms'] / 1000:.3f} s)",
              f"{ratio / limit:.2f}", ratio <= limit)
    dead_spec = get(fields, "DeadGroup/dead_spec")
    if dead_spec:
        t.info("dead UPS, one group, historical exchange", f"{dead_spec['ms'] / 1000:.2f} s")
    for name, what in (("DeadGroup/dead_reply300",
                        "dead UPS, one group, ReplyTimeout=300 / 4 x 300 + 3 x 50 ms"),
                       ("DeadCycle/dead_reply300_failfast",
                        "dead UPS, whole cycle, ReplyTimeout=300 FailFast=1 / groups x 300 ms")):
        run = get(fields, name)
        if not run:
            t.missing(what, f"<= {FIELD_MARGIN}", "not run")
            continue
        ratio = run["ms"] / run["own_floor_ms"]
        extra = (f", {run['ms'] / dead_spec['ms']:.3f} x historical"
                 if dead_spec and run["groups"] == 1 else "")
        t.add(what, f"<= {FIELD_MARGIN}",
              f"{ratio:.3f} ({run['ms'] / 1000:.2f} / {run['own_floor_ms'] / 1000:.2f} s{extra})",
              f"{ratio / FIELD_MARGIN:.2f}", ratio <= FIELD_MARGIN)


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    context, reads = load_runs(argv[1])
    fields = load_runs(argv[4])[1] if len(argv) == 5 else None
    _, dbs = load_runs(argv[2])
    try:
        with open(argv[3]) as f:
            alloc_tests = json.load(f)
    except (OSError, ValueError):
        alloc_tests = {"testsuites": [{"testsuite": [
            {"name": "(allocation test did not run)", "failures": [{"failure": "no results"}]}]}]}
    t = Table()

    def get(runs, name):
        run = runs.get(name)
        return None if run is None or "error" in run else run

    counts = (1, 64, 1024)
    # The entry point's work beyond the baseline: the gate, the lookup and the
    # equipment's lock, each uncontended.
    cached_limit = 2.5
    for kind in ("YC", "YX"):
        for n in counts:
            what = f"Get{kind} cached, {n} equipments / baseline"
            run = get(reads, f"Ratio{kind}/{n}")
            if run is None:
                t.missing(what, f"<= {cached_limit}",
                          (reads.get(f"Ratio{kind}/{n}") or {}).get("error", "not run"))
                continue
            ratio = run["ratio"]
            t.add(what, f"<= {cached_limit}",
                  f"{ratio:.2f} ({run['entry_ns']:.0f} / {run['baseline_ns']:.0f} ns)",
                  f"{ratio / cached_limit:.2f}", ratio <= cached_limit)
        first, last = get(reads, f"Ratio{kind}/1"), get(reads, f"Ratio{kind}/1024")
        what = f"Get{kind} cached, 1024 / 1 equipments (flat)"
        if first and last:
            ratio = last["entry_ns"] / first["entry_ns"]
            t.add(what, "<= 1.5", f"{ratio:.2f}", f"{ratio / 1.5:.2f}", ratio <= 1.5)
        else:
            t.missing(what, "<= 1.5", "not run")
        allocs = [get(reads, f"Ratio{kind}/{n}") for n in counts]
        what = f"Get{kind} cached, allocations per call"
        if all(allocs):
            worst = max(a["allocs_per_call"] for a in allocs)
            t.add(what, "0", f"{worst:g}", "-", worst == 0)
        else:
            t.missing(what, "0", "not run")

    exchange = get(reads, "Exchange")
    if exchange:
        t.add("exchange allocations per call", "0", f"{exchange['allocs_per_call']:g}", "-",
              exchange["allocs_per_call"] == 0)
        over = exchange["overhead_median_ms"]
        t.add("exchange above its floor, median of 20", "< 5 ms",
              f"{over:.2f} ms (wall {exchange['wall_median_ms']:.1f} ms)", f"{over / 5:.2f}", over < 5)
    else:
        t.missing("exchange above its floor, median of 20", "< 5 ms", "not run")

    for suite in alloc_tests.get("testsuites", []):
        for case in suite.get("testsuite", []):
            failures = case.get("failures", [])
            measured = "0" if not failures else failures[0].get("failure", "").splitlines()[0][:60]
            t.add(f"allocation test {case['name']}", "0", measured, "-", not failures)

    gen = get(dbs, "Generator")
    what = "generator rows/s / prepared-insert rows/s, 16 modules 8 PDUs"
    if gen:
        ratio = gen["ratio"]
        t.add(what, ">= 0.8",
              f"{ratio:.2f} ({gen['generator_rows_per_s']:.0f} / {gen['insert_rows_per_s']:.0f} rows/s, "
              f"{gen['rows']:.0f} rows)", f"{ratio / 0.8:.2f}", ratio >= 0.8)
    else:
        t.missing(what, ">= 0.8", (dbs.get("Generator") or {}).get("error", "not run"))

    load = get(dbs, "Loader")
    # The target is the plain select of the same rows. The floor below it
    # shows what no load can leave out (the port opens and the rows' zeroed
    # response buffers), which by itself uses up most of the margin.
    what = "plain select time / InitDrv time, 1000 rows on 64 ports"
    if load:
        ratio = load["ratio"]
        t.add(what, ">= 0.8", f"{ratio:.2f} ({load['select_ms']:.2f} / {load['initdrv_ms']:.2f} ms)",
              f"{ratio / 0.8:.2f}", ratio >= 0.8)
        if "floor_ms" in load:
            t.info("  InitDrv's floor / InitDrv time",
                   f"{load['floor_ratio']:.2f} ({load['floor_ms']:.2f} / {load['initdrv_ms']:.2f} ms)")
            t.info("  the floor: plain select + plain port opens + zeroed buffers",
                   f"{load['select_ms']:.2f} + {load['ports_ms']:.2f} + {load['buffers_ms']:.2f} ms")
    else:
        t.missing(what, ">= 0.8", (dbs.get("Loader") or {}).get("error", "not run"))
    if load and "list_only_ms" in load:
        ratio = load["select_ms"] / load["list_only_ms"]
        t.info("  loading the list without opening ports: select / load",
               f"{ratio:.2f} ({load['select_ms']:.2f} / {load['list_only_ms']:.2f} ms)")

    if fields is not None:
        field_rows(t, fields, get)

    print("machine: " + machine_line(context))
    print()
    t.print()
    return 1 if t.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
