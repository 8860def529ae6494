#!/usr/bin/env python3
"""Checks a cross-built Kelvara.dll from its headers and disassembly.

    check_dll.py OBJDUMP DLL x86|x64

- it is a PE image for the named machine;
- it exports exactly the nine functions a host calls, by undecorated name,
  with ordinals 1 to 9 in the byte order of the names, and nothing else;
- on 32-bit x86, each export removes exactly its arguments from the stack on
  return (`ret $N`, N the sum of the argument sizes: 4 per int32 or array
  reference, 8 per double), as the system interfaces' convention requires;
- on 32-bit x86, Kelvara's own code computes with SSE2, never with the x87
  unit, whose 80-bit intermediates would change last bits (the x87 stack
  still carries double results between functions, which is exact);
- it imports from Windows system DLLs only (the C and C++ runtimes are linked
  in).
"""
import re
import subprocess
import sys
import unittest

# Argument lists of the nine exports: i = int32, d = double, a = array
# reference (SAFEARRAY**).
STACK_HEMI = "iddaaiaaaaaa"
EXPORTS = {
    "Hemi_coh": STACK_HEMI,
    "Hemi_coh_opaque": STACK_HEMI,
    "Hemi_incoh": STACK_HEMI,
    "Hemi_incoh_opaque": STACK_HEMI,
    "carrier_concentration": "ddddda",
    "multi_coh_user": "idddaaiaaa",
    "multi_coh_user_doped": "idddaaiaaaaaaa",
    "multi_incoh_user": "idddaaiaaa",
    "multi_incoh_user_doped": "idddaaiaaaaaaa",
}
ARGUMENT_BYTES_X86 = {"i": 4, "d": 8, "a": 4}

# x87 instructions that round (arithmetic and transcendental); loads, stores,
# exchanges, sign changes and comparisons of doubles are exact.
X87_ARITHMETIC = re.compile(r"^f(i?(add|sub|subr|mul|div|divr)p?[sl]?|sqrt|sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1"
                            r"|scale|prem1?|rndint)$")
# Kelvara's own functions in the disassembly: the C++ core (namespace kelvara),
# the C interface and the nine exports.
OWN_CODE = re.compile(r"^_*(_ZN7kelvara|kelvara_|(" + "|".join(EXPORTS) + r")(@\d+)?$)")

# DLLs every Windows installation provides.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll", "ole32.dll",
               "oleaut32.dll", "ucrtbase.dll"}

OBJDUMP, DLL, ARCH = sys.argv[1:4] if len(sys.argv) == 4 else (None, None, None)


def objdump(*options):
    return subprocess.run([OBJDUMP, *options, DLL], check=True, capture_output=True, text=True).stdout


class KelvaraDll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = objdump("-p")
        cls.file_format = objdump("-f")

    def functions(self):
        """Symbol name and disassembled body of every function, by address."""
        disassembly = objdump("-d", "--no-show-raw-insn")
        functions = {}
        for block in re.split(r"\n(?=[0-9a-f]+ <)", disassembly):
            header = re.match(r"([0-9a-f]+) <([^>]+)>:", block)
            if header:
                functions[int(header.group(1), 16)] = (header.group(2), block)
        return functions

    def export_table(self):
        """(ordinal, name) of every named export and the RVA of every ordinal."""
        base = int(re.search(r"Ordinal Base (\d+)", self.headers).group(1))
        rvas = {int(ordinal): int(rva, 16) for ordinal, rva in
                re.findall(r"\[\s*\d+\] \+base\[\s*(\d+)\]\s+([0-9a-f]+) Export RVA", self.headers)}
        names_section = self.headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        named = [(int(index) + base, name) for index, name in re.findall(r"\[\s*(\d+)\] (\S+)", names_section)]
        return named, rvas

    def test_is_an_image_for_the_machine(self):
        expected = {"x86": "pei-i386", "x64": "pei-x86-64"}[ARCH]
        self.assertIn("file format " + expected, self.file_format)

    def test_exports_the_nine_names_with_ordinals_in_byte_order(self):
        named, rvas = self.export_table()
        expected = [(i + 1, name) for i, name in enumerate(sorted(EXPORTS, key=lambda n: n.encode()))]
        self.assertEqual(expected[0], (1, "Hemi_coh"))
        self.assertEqual(expected[-1], (9, "multi_incoh_user_doped"))
        self.assertEqual(sorted(named), expected)
        self.assertEqual(sorted(rvas), list(range(1, 10)), "exports without a name, or beyond ordinal 9")

    def test_each_export_removes_its_arguments_on_return(self):
        if ARCH != "x86":
            self.skipTest("on x64 the caller removes the arguments")
        image_base = int(re.search(r"ImageBase\s+([0-9a-f]+)", self.headers).group(1), 16)
        named, rvas = self.export_table()
        functions = self.functions()
        for ordinal, name in named:
            with self.subTest(export=name):
                self.assertIn(image_base + rvas[ordinal], functions, "no function at the export's address")
                symbol, body = functions[image_base + rvas[ordinal]]
                returns = re.findall(r"\tret\s*(\S*)", body)
                expected = "$0x%x" % sum(ARGUMENT_BYTES_X86[k] for k in EXPORTS[name])
                self.assertTrue(returns, f"{symbol}: no return found")
                self.assertEqual(set(returns), {expected}, f"{symbol} returns with {returns}")

    def test_own_code_computes_with_sse2(self):
        if ARCH != "x86":
            self.skipTest("x64 has no x87 arithmetic to avoid")
        own = [(symbol, body) for symbol, body in self.functions().values() if OWN_CODE.match(symbol)]
        self.assertGreater(len(own), 20, "Kelvara's functions not found in the disassembly")
        sse2 = 0
        for symbol, body in own:
            mnemonics = re.findall(r"^\s*[0-9a-f]+:\t(\S+)", body, re.MULTILINE)
            x87 = sorted({m for m in mnemonics if X87_ARITHMETIC.match(m)})
            self.assertFalse(x87, f"{symbol} computes with the x87 unit: {x87}")
            sse2 += sum(m in ("addsd", "subsd", "mulsd", "divsd", "sqrtsd") for m in mnemonics)
        self.assertGreater(sse2, 100, "no SSE2 double arithmetic in Kelvara's own code")

    def test_imports_only_system_dlls(self):
        imported = re.findall(r"DLL Name: (\S+)", self.headers)
        self.assertTrue(imported)
        for dll in imported:
            with self.subTest(dll=dll):
                name = dll.lower()
                self.assertTrue(name in SYSTEM_DLLS or name.startswith("api-ms-win-crt-"),
                                f"imports {dll}, which is not a system DLL")


if __name__ == "__main__":
    if ARCH not in ("x86", "x64"):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
