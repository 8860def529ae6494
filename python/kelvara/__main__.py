"""python3 -m kelvara plot: draw R, T and A of a stack into an image file.

    python3 -m kelvara plot examples/wafer.json -o wafer.png --temperature 300,1000
    python3 -m kelvara plot --stack "vacuum | silica 0.5 | silicon" --versus angle \\
        --wavelength 0.6 --polarization p,s -o brewster.png
    python3 -m kelvara plot examples/oxidised-wafer.json --versus temperature \\
        --wavelength 1.5,5,10 --hemispherical -o emittance-vs-T.png
    python3 -m kelvara plot examples/oxidised-wafer.json --versus temperature \\
        --total --hemispherical -o total-emittance.png

Value lists as for the command-line tool: numbers and ranges start:stop:step,
separated by commas. Exit status 0 on success, 1 for bad input (stack, values),
2 for bad usage; messages go to standard error. The image is written to a
temporary file next to the target and renamed into place, so a file that
exists under the target name is always complete.
"""

import argparse
import os
import sys
import tempfile
import warnings

_FORMATS = ("png", "svg", "pdf")


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m kelvara", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="store_true", help="print the library version and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    plot = commands.add_parser(
        "plot",
        help="draw R, T and A (or hemispherical values) against wavelength, angle or temperature",
        description="Draw R, T and A of a stack, or with --hemispherical its hemispherical absorptance "
        "(emittance) and 1 - R, against wavelength (default), angle of incidence or temperature. "
        "Lists of the other quantities give one line per value.",
        epilog="example: python3 -m kelvara plot --stack \"vacuum | silica 0.1 | silicon 725 | vacuum\" "
        "--wavelength 0.4:20:0.02 --temperature 300,1000 -o wafer.png",
    )
    plot.add_argument("stack_file", nargs="?", metavar="STACK", help="JSON stack file")
    plot.add_argument("--stack", dest="stack_line", metavar="LINE",
                      help='one-line stack, e.g. "vacuum | silica 0.1 | silicon 725 | vacuum"')
    plot.add_argument("-o", "--output", required=True, metavar="FILE",
                      help="image file to write (.png, .svg or .pdf; png without an extension)")
    plot.add_argument("--versus", choices=("wavelength", "angle", "temperature"), default="wavelength",
                      help="horizontal axis (default: wavelength)")
    plot.add_argument("--hemispherical", action="store_true",
                      help="draw the hemispherical absorptance (quantity A, = emittance) and 1 - R (quantity O) "
                      "summed over all angles; against wavelength or temperature")
    plot.add_argument("--total", action="store_true",
                      help="against temperature: the Planck-weighted total emittance (over --band if given)")
    plot.add_argument("--band", metavar="LOW:HIGH",
                      help="with --total: the band, µm (default every wavelength the materials cover)")
    plot.add_argument("--wavelength", metavar="LIST",
                      help="vacuum wavelengths, µm (default 0.4:20:0.02 against wavelength; "
                      "required against angle and temperature)")
    plot.add_argument("--angle", metavar="LIST",
                      help="angles of incidence, degrees (default 0, or 0:89.5:0.5 against angle)")
    plot.add_argument("--temperature", metavar="LIST",
                      help="temperatures: K, or C for °C (default 300, or 300:1200:10 against temperature)")
    plot.add_argument("--polarization", metavar="LIST", default="mean",
                      help="p, s, mean or a comma-separated list of them (default mean)")
    plot.add_argument("--treatment", choices=("auto", "coherent", "incoherent", "dll-substrate"), default="auto",
                      help="auto (default), coherent, incoherent or dll-substrate (see kelvara.rta)")
    plot.add_argument("--quantities",
                      help="letters of the quantities to draw (default RTA; A, or AO, with --hemispherical)")
    plot.add_argument("--title", help="title (default: the stack's name or its one-line form)")
    plot.add_argument("--dpi", type=float, default=150.0, help="resolution of a png (default 150)")
    return parser


def _write_atomically(fig, path, fmt, dpi):
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".kelvara-", suffix="." + fmt, dir=directory)
    try:
        # mkstemp makes the file private: an existing file keeps its
        # permissions, a new one gets those any new file gets (the umask's).
        try:
            mode = os.stat(path).st_mode & 0o7777
        except FileNotFoundError:
            mask = os.umask(0)
            os.umask(mask)
            mode = 0o666 & ~mask
        os.fchmod(handle, mode)
        with os.fdopen(handle, "wb") as stream:
            fig.savefig(stream, format=fmt, dpi=dpi)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _plot(arguments, parser):
    import matplotlib

    matplotlib.use("Agg")  # files only; no window, with or without a display
    import kelvara
    import kelvara.plot

    if (arguments.stack_file is None) == (arguments.stack_line is None):
        parser.error("give either a STACK file or --stack LINE")
    extension = os.path.splitext(arguments.output)[1].lower().lstrip(".")
    fmt = extension or "png"
    if fmt not in _FORMATS:
        parser.error(f"-o: unsupported image format .{extension} (use .png, .svg or .pdf)")
    if arguments.dpi <= 0:
        parser.error("--dpi: must be positive")

    values = kelvara._kelvara.parse_values
    temperatures = kelvara._kelvara.parse_temperatures  # K, or C for °C, as everywhere
    stack = (kelvara._kelvara.parse_stack_file(arguments.stack_file) if arguments.stack_file is not None
             else kelvara._kelvara.parse_stack_line(arguments.stack_line, "--stack"))
    polarization = [p.strip() for p in arguments.polarization.split(",")]
    common = dict(polarization=polarization, treatment=arguments.treatment, quantities=arguments.quantities,
                  title=arguments.title)
    if arguments.hemispherical:
        if arguments.versus == "angle":
            parser.error("--hemispherical sums over all angles: plot it against wavelength or temperature")
        if arguments.angle is not None:
            parser.error("--hemispherical sums over all angles: give no --angle")
        common["hemispherical"] = True
    if arguments.total or arguments.band is not None:
        if arguments.versus != "temperature" or not arguments.total:
            parser.error("--total (and --band) plot the Planck-weighted emittance: use --versus temperature --total")
        band = None
        if arguments.band is not None:
            band = [values(part, "--band")[0] for part in arguments.band.split(":")]
        if len(polarization) != 1:
            parser.error("--total: give one --polarization")
        fig = kelvara.plot.emittance(stack, arguments.temperature or "300:1300:50", band=band,
                                     angle=values(arguments.angle or "0", "--angle"),
                                     hemispherical=arguments.hemispherical, polarization=polarization[0],
                                     treatment=arguments.treatment, title=arguments.title)
        _write_atomically(fig, arguments.output, fmt, arguments.dpi)
        return
    if arguments.versus != "wavelength" and arguments.wavelength is None:
        parser.error(f"--versus {arguments.versus} needs --wavelength")
    if arguments.versus == "wavelength":
        wavelength = values(arguments.wavelength or "0.4:20:0.02", "--wavelength")
        temperature = temperatures(arguments.temperature or "300", "--temperature")
        if not arguments.hemispherical:
            common["angle"] = values(arguments.angle or "0", "--angle")
        fig = kelvara.plot.spectrum(stack, wavelength, temperature=temperature, **common)
    elif arguments.versus == "angle":
        wavelength = values(arguments.wavelength, "--wavelength")
        temperature = temperatures(arguments.temperature or "300", "--temperature")
        angle = values(arguments.angle or "0:89.5:0.5", "--angle")
        fig = kelvara.plot.angular(stack, angle, wavelength=wavelength, temperature=temperature, **common)
    else:
        wavelength = values(arguments.wavelength, "--wavelength")
        temperature = temperatures(arguments.temperature or "300:1200:10", "--temperature")
        if not arguments.hemispherical:
            common["angle"] = values(arguments.angle or "0", "--angle")
        fig = kelvara.plot.thermal(stack, temperature, wavelength=wavelength, **common)
    _write_atomically(fig, arguments.output, fmt, arguments.dpi)


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.version:
        import kelvara

        print(kelvara.__version__)
        return 0
    if arguments.command != "plot":
        parser.print_usage(sys.stderr)
        return 2
    import kelvara

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kelvara.KelvaraWarning)
        try:
            _plot(arguments, parser)
        except kelvara.InputError as error:
            print(f"kelvara: {error}", file=sys.stderr)
            return 1
        except OSError as error:
            print(f"kelvara: cannot write {arguments.output}: {error.strerror or error}", file=sys.stderr)
            return 1
        finally:
            seen = set()
            for warning in caught:
                message = str(warning.message)
                if message not in seen:
                    seen.add(message)
                    print(f"kelvara: warning: {message}", file=sys.stderr)
    print(f"wrote {arguments.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
