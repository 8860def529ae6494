#!/usr/bin/env python3
"""kelvara emittance and kelvara pyrometer through the real executable: the
table against temperature, typed temperatures, the pyrometer round trip and bad
input (exit status and message).

    emittance_tests.py --kelvara PATH --source-dir DIR
"""
import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile


def run(kelvara, args, cwd):
    return subprocess.run([kelvara] + args, cwd=cwd, capture_output=True, text=True, timeout=600)


def table(text):
    data = "".join(line for line in io.StringIO(text) if not line.startswith("#"))
    rows = list(csv.DictReader(io.StringIO(data)))
    return {name: [float(r[name]) for r in rows] for name in rows[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvara", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    k, src = args.kelvara, args.source_dir
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAIL:", what, file=sys.stderr)

    # The total hemispherical emittance of the default wafer rises with
    # temperature (free carriers); 300 K warns about the uncovered power.
    r = run(k, ["emittance", "examples/oxidised-wafer.json", "-t", "300:1300:500", "--hemispherical"], src)
    check(r.returncode == 0, f"emittance exit {r.returncode}: {r.stderr}")
    t = table(r.stdout)
    check(t["temperature_K"] == [300.0, 800.0, 1300.0], "temperature column")
    check(t["emittance"][0] < 0.2 < 0.7 < t["emittance"][2], f"emittance rises: {t['emittance']}")
    check(all(e <= 1e-4 for e in t["error_estimate"]), "error estimates within the tolerance")
    check("at 300 K lies in the wavelengths" in r.stderr, "warning about the covered power")

    # Typed temperatures: 950C is 1223.15 K; JSON output carries the facts.
    a = run(k, ["emittance", "--stack", "vacuum | silica 0.1 | silicon 725 | vacuum", "-t", "950C", "--band",
                "0.9:1.0", "--angle", "30", "-f", "json"], src)
    b = run(k, ["emittance", "--stack", "vacuum | silica 0.1 | silicon 725 | vacuum", "-t", "1223.15", "--band",
                "0.9:1.0", "--angle", "30", "-f", "json"], src)
    check(a.returncode == 0 and b.returncode == 0, f"band emittance runs: {a.stderr} {b.stderr}")
    if a.returncode == 0 and b.returncode == 0:
        ja, jb = json.loads(a.stdout), json.loads(b.stdout)
        check(ja["data"] == jb["data"], "950C equals 1223.15 K")
        check(ja["band"] == "0.9-1 µm" and ja["direction"] == "30 deg", f"metadata: {ja['band']} {ja['direction']}")

    # Room-temperature data used at 1000 K say so, once, on standard error and in the output.
    r = run(k, ["emittance", "--stack", "vacuum | tungsten 0.05 | silicon 725 | vacuum", "-t", "1000"], src)
    said = [line for line in r.stderr.splitlines() if "its data were measured" in line]
    check(r.returncode == 0 and len(said) == 1 and "W/Ordal: its data were measured at room temperature" in said[0]
          and "used unchanged at 1000 K" in said[0] and said[0].split("warning: ", 1)[1] in r.stdout,
          f"tungsten at 1000 K: {r.stderr}")

    # Every subcommand reads temperatures the same way: 25C is 298.15 K.
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "measured.csv")
        with open(data, "w") as f:
            f.write("0.5,0.3\n0.6,0.31\n0.7,0.32\n")
        line = "vacuum | silica 0.1 | silicon 725 | vacuum"
        for command in (["rta", "--stack", line, "-w", "1,5"], ["hemi", "--stack", line, "-w", "1,5"],
                        ["nk", "silicon", "-w", "1,5"], ["carriers", "--donors", "1e16"],
                        ["fit", "--stack", "vacuum | silica {d} | silicon 725 | vacuum", "--data", data,
                         "--fit", "d=0.05:0.2", "--samples", "8", "--starts", "1"]):
            typed = run(k, command + ["-t", "25C"], src)
            kelvin = run(k, command + ["-t", "298.15"], src)
            check(typed.returncode == 0 and typed.stdout == kelvin.stdout and "298.15" in typed.stdout,
                  f"{command[0]} -t 25C: {typed.stderr}")
        listed = run(k, ["nk", "silicon", "-w", "1", "-t", "25C,1000K,500C:700C:100"], src)
        listed_temperatures = [298.15, 1000.0, 773.15, 873.15, 973.15]
        check(listed.returncode == 0 and table(listed.stdout)["temperature_K"] == listed_temperatures,
              f"nk -t with units: {listed.stdout} {listed.stderr}")

    # Pyrometer: reading at a true temperature, and back.
    p = run(k, ["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1.0", "--emissivity", "0.7",
                "-t", "900"], src)
    check(p.returncode == 0, f"pyrometer exit {p.returncode}: {p.stderr}")
    if p.returncode == 0:
        reading = table(p.stdout)["reading_K"][0]
        q = run(k, ["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1.0", "--emissivity", "0.7",
                    "--reading", repr(reading)], src)
        check(q.returncode == 0 and abs(table(q.stdout)["true_temperature_K"][0] - 900.0) < 0.01,
              f"round trip: {q.stdout} {q.stderr}")
        # One column order whichever side is given.
        order = ["true_temperature_K", "reading_K", "true_temperature_C", "reading_C", "band_emittance"]
        check(list(table(q.stdout)) == order and list(table(p.stdout)) == order,
              f"one column order: {list(table(q.stdout))} {list(table(p.stdout))}")

    # Bad input: usage errors exit 2, unreadable files 1, one message line.
    with tempfile.TemporaryDirectory() as tmp:
        bad_response = os.path.join(tmp, "r.csv")
        with open(bad_response, "w") as f:
            f.write("1.0 0.5\n0.9 0.5\n")
        cases = [
            (["emittance", "examples/oxidised-wafer.json", "-t", "300", "--band", "1:0.5"], 2, "--band"),
            (["emittance", "examples/oxidised-wafer.json", "-t", "-5"], 2, "--temperature"),
            (["emittance", "examples/oxidised-wafer.json", "-t", "300", "--angle", "30", "--hemispherical"], 2,
             "excludes"),
            (["emittance", "examples/oxidised-wafer.json", "-t", "300", "--angle", "95"], 2, "--angle"),
            (["emittance", "examples/oxidised-wafer.json", "-t", "300", "--response", os.path.join(tmp, "none")], 1,
             "cannot read"),
            (["emittance", "examples/oxidised-wafer.json", "-t", "300", "--response", bad_response], 1, "ascend"),
            (["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1"], 2, "--reading"),
            # An emissivity setting above 1 is refused, a percentage with its fraction as a hint.
            (["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1", "--emissivity", "70", "-t", "1000"], 2,
             "--emissivity: the emissivity setting is a fraction of a blackbody's, at most 1 (got 70): "
             "did you mean 0.70?"),
            (["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1", "--emissivity", "1.5", "-t", "1000"], 2,
             "did you mean 0.015?"),
            (["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1", "--emissivity", "0", "-t", "1000"], 2,
             "--emissivity: the emissivity setting must be a positive number"),
            (["pyrometer", "examples/oxidised-wafer.json", "--band", "0.9:1", "--reading", "900",
              "--second-band", "0.8:0.85"], 1, "shorter wavelengths"),
        ]
        for arguments, status, text in cases:
            r = run(k, arguments, src)
            lines = r.stderr.strip().splitlines()
            check(r.returncode == status and r.stdout == "" and lines and text in lines[-1]
                  and lines[-1].startswith("kelvara: error: "),
                  f"{arguments}: status {r.returncode}, stderr {r.stderr!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
