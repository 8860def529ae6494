#!/usr/bin/python3
"""Instructions per evaluation of the optics workloads, split between the math
library (libm) and everything else (Kelvara's own code, the C API's included),
counted by valgrind's callgrind.

A count, not a timing: it does not move with the machine's load. It says how
much work an evaluation does besides its math-library calls. An evaluation can
come within a factor f of the time of its math-library calls alone (its floor)
only if its own instructions run alongside theirs: at the same rate, own/libm
instructions must be at most f - 1; with own/libm = 1, the own code would have
to run (1 / (f - 1)) times as fast per instruction as the library's.

Usage: /usr/bin/python3 bench/instructions.py [build folder] [workload ...]
       (default: build-ratios, as bench/ratios.sh leaves it; the workloads
       with speed targets). Each workload takes about half a minute.
Not a test: it counts, it checks nothing.
"""
import os
import re
import subprocess
import sys
import tempfile

DEFAULT_WORKLOADS = ["coh/coherent5", "coh/coherent50", "incoh/wafer", "film_stack/coherent5",
                     "c_api_incoh/wafer", "hemi_incoh/wafer"]
# Only what runs inside a workload's own function is counted: the benchmark's
# set-up and reporting are left out.
WORKLOAD_FUNCTION = "std::_Function_handler<void (), kelvara_bench::library_workloads()::*>::_M_invoke*"


def parse(path):
    """Self cost per object (instructions) and the number of calls into the
    workload functions, from a callgrind output file (names may be compressed
    to "(id)" after their first use)."""
    names = {"ob": {}, "fn": {}}
    cost_by_object = {}
    object_of_fn = None
    current_object = None
    workload_calls = 0
    pending_call_to = None
    skip_next_cost = False
    name_line = re.compile(r"^(c?)(ob|fn|fl|fi|fe)=(?:\((\d+)\))?\s*(.*)$")
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        m = name_line.match(line)
        if m:
            is_call, kind, ident, name = m.groups()
            table = names.get(kind)
            if table is not None:
                if ident is not None and name:
                    table[ident] = name
                elif ident is not None:
                    name = table.get(ident, "")
            if kind == "ob" and not is_call:
                current_object = name
            elif kind == "fn" and not is_call:
                object_of_fn = current_object
            elif kind == "fn" and is_call:
                pending_call_to = name
            continue
        if line.startswith("calls="):
            if pending_call_to and "library_workloads()" in pending_call_to and "_M_invoke" in pending_call_to:
                workload_calls += int(line.split("=")[1].split()[0])
            skip_next_cost = True  # the next cost line is the call's inclusive cost
            continue
        if line and (line[0].isdigit() or line[0] in "+-*"):
            parts = line.split()
            if skip_next_cost:
                skip_next_cost = False
                pending_call_to = None
                continue
            if len(parts) >= 2:
                cost_by_object[object_of_fn] = cost_by_object.get(object_of_fn, 0) + int(parts[1])
    return cost_by_object, workload_calls


def main():
    args = sys.argv[1:]
    build = args.pop(0) if args and os.path.isdir(args[0]) else "build-ratios"
    workloads = args or DEFAULT_WORKLOADS
    bench = os.path.join(build, "bench", "kelvara_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no {bench}: build kelvara_bench first (bench/ratios.sh does)")
    print(f"{'workload':24s} {'evaluations':>11s} {'instr/eval':>10s} {'libm':>8s} {'own':>8s} {'own/libm':>8s}")
    with tempfile.TemporaryDirectory() as work:
        for w in workloads:
            out = os.path.join(work, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            f"--toggle-collect={WORKLOAD_FUNCTION}", bench,
                            f"--benchmark_filter=^{re.escape(w)}$", "--benchmark_min_time=0.02"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cost, evaluations = parse(out)
            if evaluations == 0:
                print(f"{w:24s} no evaluations counted (unknown workload?)")
                continue
            total = sum(cost.values())
            libm = sum(v for k, v in cost.items() if k and os.path.basename(k).startswith("libm."))
            own = total - libm
            print(f"{w:24s} {evaluations:11d} {total / evaluations:10.0f} {libm / evaluations:8.0f} "
                  f"{own / evaluations:8.0f} {own / libm if libm else float('nan'):8.2f}")


if __name__ == "__main__":
    main()
