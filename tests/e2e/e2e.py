#!/usr/bin/env python3
"""End-to-end flows of Halvane: the emulated Halvane.exe as its own process under Wine, on a virtual
display of its own, driven as an operator would (through the scenario its host plays), and judged only
by what a person could check afterwards: the window's rows and counters, the logs, the files of the
data folder, and what the emulated devices hold, read with tools that took no part in the burn.

    e2e.py --build BUILD_DIR FLOW DEVICES      one flow (see FLOWS) with 1..8 devices
    e2e.py --build BUILD_DIR --list            the flows

Exit code 0 when the flow passed, 1 when a check failed (each failure is printed), 77 when a tool the
flow needs is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_checks as checks  # noqa: E402
from e2e_flows import FLOWS  # noqa: E402
from e2e_run import Flow  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True, help='the windows preset build folder')
    parser.add_argument('--list', action='store_true')
    parser.add_argument('--keep', action='store_true', help='keep the work folder of a passed flow')
    parser.add_argument('--work', help='the work folder (default: <build>/tests/e2e/<flow>-<devices>)')
    parser.add_argument('flow', nargs='?')
    parser.add_argument('devices', nargs='?', type=int, default=1)
    args = parser.parse_args()
    if args.list:
        for name in sorted(FLOWS):
            print(name)
        return 0
    if args.flow not in FLOWS:
        print('unknown flow: %s' % args.flow)
        return 2
    missing = [tool for tool in ('wine', 'Xvfb') if shutil.which(tool) is None]
    if missing:
        print('missing: %s' % ' '.join(missing))
        return 77
    work = args.work or os.path.join(args.build, 'tests', 'e2e', '%s-%d' % (args.flow, args.devices))
    flow = Flow(args.build, work, args.devices)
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
