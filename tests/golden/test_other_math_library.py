"""The golden check on a math library other than the one a file was made
with: values within 1e-13 relative pass, with a message that says why the
comparison is not bit for bit; a larger difference, or a NaN turned number,
still fails; on the recording library the same small difference fails.

    test_other_math_library.py KELVARA_GOLDEN CASE_FILE

The cases are the first lines of CASE_FILE, their results recomputed on this
machine (kelvara_golden results), so the test holds on any math library.
Standard library only.
"""

import os
import subprocess
import sys
import tempfile

HEADER = "# math library: "


def run(golden, path, library=None):
    env = dict(os.environ)
    env.pop("KELVARA_GOLDEN_MATH_LIBRARY", None)
    if library is not None:
        env["KELVARA_GOLDEN_MATH_LIBRARY"] = library
    done = subprocess.run([golden, "check", path], capture_output=True, text=True, env=env, timeout=300)
    return done.returncode, done.stdout + done.stderr


def scaled(line, factor):
    """The line with its first finite non-zero result multiplied by factor."""
    inputs, results = line.split(" : ")
    values = results.split()
    for i, token in enumerate(values):
        value = float.fromhex(token) if token not in ("nan", "-nan", "inf", "-inf") else float(token)
        if value == value and value not in (0.0, float("inf"), float("-inf")):
            values[i] = (value * factor).hex()
            return f"{inputs} : {' '.join(values)}"
    raise AssertionError(f"no finite non-zero result in {line}")


def first_nan_made_a_number(line):
    inputs, results = line.split(" : ")
    values = results.split()
    for i, token in enumerate(values):
        if token.lstrip("-") == "nan":
            values[i] = (1.0).hex()
            return f"{inputs} : {' '.join(values)}"
    return None


def main():
    golden, case_file = sys.argv[1], sys.argv[2]
    with open(case_file) as f:
        lines = f.read().splitlines()
    assert lines[0].startswith(HEADER), f"{case_file} does not name its math library on its first line"
    failures = []

    with tempfile.TemporaryDirectory() as folder:
        excerpt = os.path.join(folder, "excerpt.txt")
        with open(excerpt, "w") as f:
            f.write("\n".join(lines[:301]) + "\n")
        mine = os.path.join(folder, "mine.txt")
        subprocess.run([golden, "results", excerpt, mine], check=True, timeout=300)
        with open(mine) as f:
            header, *cases = f.read().splitlines()
        here = header[len(HEADER):]
        other = "another math library"

        def write(name, case_lines):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("\n".join([header] + case_lines) + "\n")
            return path

        def expect(what, path, library, status, words=()):
            code, output = run(golden, path, library)
            if code != status or not all(w in output for w in words):
                failures.append(f"{what}: status {code} (expected {status}), output:\n{output}")

        unchanged = write("unchanged.txt", cases)
        expect("own results, own library", unchanged, None, 0, ["bit for bit"])
        expect("own results, another library", unchanged, other, 0, ["1e-13 relative", here])

        # A difference of about 2e-15 relative: the library's last bits.
        near = write("near.txt", [scaled(cases[0], 1 + 2e-15)] + cases[1:])
        expect("last bits, own library", near, None, 1, ["line 2"])
        expect("last bits, another library", near, other, 0, ["to the tolerance"])

        # 1e-11 relative is a change of results wherever it happens.
        far = write("far.txt", [scaled(cases[0], 1 + 1e-11)] + cases[1:])
        expect("a larger difference, another library", far, other, 1, ["beyond the tolerance"])

        nan_cases = [(i, first_nan_made_a_number(c)) for i, c in enumerate(cases)]
        nan_cases = [(i, c) for i, c in nan_cases if c is not None]
        assert nan_cases, "no case with a NaN result among the first cases"
        i, changed = nan_cases[0]
        expect("NaN turned number, another library", write("nan.txt", cases[:i] + [changed] + cases[i + 1:]),
               other, 1, [f"line {i + 2}"])

        # A file that does not say what made it is refused.
        path = os.path.join(folder, "bare.txt")
        with open(path, "w") as f:
            f.write("\n".join(cases) + "\n")
        expect("no math library line", path, None, 1, ["math library"])

    for failure in failures:
        print("FAILED:", failure)
    print(f"{7 - len(failures)} of 7 checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
