#!/usr/bin/env python3
"""End-to-end flows of Halvane: the emulated Halvane.exe as its own process under Wine, on a virtual
display of its own, driven as an operator would (through the scenario its host plays), and judged only
by what a person could check afterwards: the window's rows and counters, the logs, the files of the
data folder, and what the emulated devices hold, read with tools that took no part in the burn.

    e2e.py --build BUILD_DIR FLOW DEVICES      one flow (see FLOWS) with 1..8 devices
    e2e.py --list                              the flows

BUILD_DIR is the windows preset's build folder (build/windows). A flow runs in the session ctest runs
the Windows tests in (tools/wine-session), or, run by hand outside it, in a session of its own.

Exit code 0 when the flow passed, 1 when a check failed (each failure is printed), 2 when the command
cannot run as given (a wrong argument, no build), 77 when a tool the flow needs is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_checks as checks  # noqa: E402
from e2e_flows import FLOWS  # noqa: E402
from e2e_run import Flow, WineSession  # noqa: E402

# What a flow runs, in the build's bin-emu folder.
PROGRAMS = ('HalvaneE2E.exe', 'HalvaneE2EJob.exe', 'HalvaneE2EInspect.exe', 'dunvex.dll', 'USBDunvex.dll',
            'HalvaneEmulator.dll')


def main():
    parser = argparse.ArgumentParser(description='Runs one end-to-end flow of Halvane.')
    parser.add_argument('--build', help='the windows preset build folder (build/windows)')
    parser.add_argument('--list', action='store_true', help='name the flows')
    parser.add_argument('--keep', action='store_true', help='keep the work folder of a passed flow')
    parser.add_argument('--work', help='the work folder (default: <build>/tests/e2e/<flow>-<devices>)')
    parser.add_argument('flow', nargs='?')
    parser.add_argument('devices', nargs='?', type=int, default=1, help='1 to 8 (default 1)')
    args = parser.parse_args()
    if args.list:
        for name in sorted(FLOWS):
            print(name)
        return 0
    if args.flow is None:
        parser.error('name a flow (--list names them)')
    if args.flow not in FLOWS:
        parser.error('unknown flow: %s (--list names them)' % args.flow)
    if not 1 <= args.devices <= 8:
        parser.error('DEVICES takes 1 to 8, not %d' % args.devices)
    if args.build is None:
        parser.error('--build names the windows preset build folder (build/windows)')
    missing = [name for name in PROGRAMS if not os.path.isfile(os.path.join(args.build, 'bin-emu', name))]
    if missing:
        print('no build of the flow\'s programs in %s (missing bin-emu/%s): build the windows preset first '
              '(cmake --preset windows && cmake --build --preset windows)' % (args.build, missing[0]),
              file=sys.stderr)
        return 2
    missing = [tool for tool in ('wine', 'Xvfb') if shutil.which(tool) is None]
    if missing:
        print('missing: %s' % ' '.join(missing))
        return 77
    work = args.work or os.path.join(args.build, 'tests', 'e2e', '%s-%d' % (args.flow, args.devices))
    flow = Flow(args.build, work, args.devices)
    with WineSession():
        failures = FLOWS[args.flow](flow)
    if failures is None:
        return 77
    for failure in failures:
        print('FAIL: %s' % failure)
    if failures:
        print('work folder: %s' % work)
        return 1
    print('%s with %d device(s): passed' % (args.flow, args.devices))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0

if __name__ == '__main__':
    sys.exit(main())
