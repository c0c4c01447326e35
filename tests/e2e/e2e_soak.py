"""The soak: one program run, many rounds of devices with faults drawn from a seed. Every round the line
brings new devices (new serial numbers), each with no fault or one fault of the table; the operator
starts the round with the Import command, plugs them, presses Next and waits for every row to end.

Judged per round: no hang, every channel ends once (the counters move by exactly the devices), a device
without a fault succeeds and holds the job, a device with a fault fails with the code that names the
fault (the first failure code its channel posts), its row shows a failure text, and every device
answers its own channel number; across all rounds no MAC or serial value is on two devices. The
program ends without a crash when the operator leaves.
"""
import os
import random

import e2e_checks as checks

# (name, directives with {d} device and {r} round, failure codes that name it). The producer's command
# codes: 0x11 bin data, 0x18 file start, 0x0C boot start, 0x2C named record, 0x09 partitions; the boot
# ROM's 0x25 download data.
FAULTS = [
    ('bin unplugged mid-transfer', ['fault {d} {r} unplug 0x11 dataout 1 1'], {69}),
    ('file start refused', ['fault {d} {r} fail 0x18 command 0 1'], {28}),
    ('boot download refused', ['fault {d} {r} fail 0x0C command 0 1'], {75}),
    ('producer download refused', ['fault {d} {r} fail 0x25 command 2 1'], {62}),
    ('no re-attach after the producer starts', ['comeback {d} {r} run never'], {65, 66}),
    ('late re-attach', ['comeback {d} {r} run 60000'], {65, 66}),
    ('MAC record refused', ['fault {d} {r} fail 0x2C command 0 1'], {84}),
    ('partition table refused', ['fault {d} {r} fail 0x09 command 0 1'], {111}),
    # One stalled transfer is retried by the transport; a pipe that keeps stalling fails the bin.
    ('bin data pipe stalled', ['fault {d} {r} stall 0x11 dataout 0 1000'], {69}),
]


def draw(seed, rounds, devices, fault_share=0.5):
    """{(round, device): fault index or None}."""
    rng = random.Random(seed)
    plan = {}
    for r in range(1, rounds + 1):
        for d in range(1, devices + 1):
            plan[(r, d)] = rng.randrange(len(FAULTS)) if rng.random() < fault_share else None
    return plan


def soak(flow, seed=None, rounds=None, plan=None):
    from e2e_flows import FIR, FIR_REGISTERS, start
    seed = int(os.environ.get('HALVANE_SOAK_SEED', seed if seed is not None else 20261218))
    rounds = int(os.environ.get('HALVANE_SOAK_ROUNDS', rounds or 20))
    plan = plan or draw(seed, rounds, flow.devices)
    scenario = ['operator connect-first', 'rounds %d' % rounds, 'fresh-serials 1', 'round-timeout 120']
    for (r, d), fault in sorted(plan.items()):
        if fault is not None:
            scenario += [line.format(d=d, r=r) for line in FAULTS[fault][1]]
    failures = start(flow, 'nand', 'linux', FIR, FIR_REGISTERS, scenario, timeout=rounds * 150 + 120)
    failures = ['seed %d: %s' % (seed, f) for f in failures]
    holders = []
    for r in range(1, rounds + 1):
        if not flow.report.exists(r):
            failures.append('seed %d: round %d was not reported (the program stopped)' % (seed, r))
            break
        failures += ['seed %d round %d: %s' % (seed, r, f) for f in check_round(flow, r, plan)]
        for d in range(1, flow.devices + 1):
            content = flow.report.device(r, d)
            holders.append(((content.get('serial'), r), content['records']))
    failures += ['seed %d: %s' % (seed, f) for f in checks.check_unique_addresses(holders)]
    return failures


def check_round(flow, r, plan):
    results = flow.report.results(r)
    expect_pass = sum(1 for d in range(1, flow.devices + 1) if plan[(r, d)] is None)
    failures = checks.check_counters(results, flow.devices, expect_pass)
    events = checks.round_events(flow.frm_log(), r)
    for d in range(1, flow.devices + 1):
        fault = plan[(r, d)]
        content = flow.report.device(r, d)
        row = results['rows'][d - 1] if d - 1 < len(results['rows']) else [''] * 7
        if content.get('channel') not in ('0', str(d)):
            failures.append('device %d answers channel %s' % (d, content.get('channel')))
        code = checks.first_failure(events, d)
        if fault is None:
            if code is not None or row[3] != checks.SUCCESS_TEXT:
                failures.append('device %d had no fault but ended with code %s, row "%s"' % (d, code, row[3]))
            else:
                failures += checks.check_holds_job(flow, d, content, 11)
                failures += checks.check_row_addresses(results, d, content)
        else:
            name, _, codes = FAULTS[fault]
            if code not in codes:
                failures.append('device %d (%s) ended with code %s, expected one of %s' %
                                (d, name, code, sorted(codes)))
            if row[3] == checks.SUCCESS_TEXT or not row[3]:
                failures.append('device %d (%s) shows "%s"' % (d, name, row[3]))
        ends = [c for ch, c in events if ch == d and c == checks.SUCCESS]
        if len(ends) > 1:
            failures.append('device %d succeeded %d times in one round' % (d, len(ends)))
    return failures
