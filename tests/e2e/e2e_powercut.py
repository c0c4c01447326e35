"""The PC loses power in the middle of a burn, twice, and the line goes on.

Run A burns a first set of devices to the end (config_addr.txt then holds written values). Run B burns
a second set and is cut once device 1 is inside its first bin; run C takes the same devices again and
is cut once device 1 has written its named records (the MAC and serial); run D burns them to the end.
After every cut: config.txt and password.cfg are byte for byte as before, config_addr.txt still reads
as the pool file (its section and nothing but whole slot lines), and the next start is not refused
(burn.ini's Open=Y of the cut run stays behind). At the end: no MAC or serial value is on two devices
(the cut devices' values as they held them at each cut included) and run D's devices all succeed.
"""
import os
import re

import e2e_checks as checks

CUTS = [('inside the first bin', 'kill 1 0x11 2'), ('after the named records', 'kill 1 0x2C 3')]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def records_of_state(flow):
    """{serial: {record: value}} of the devices as the cut left them."""
    out = {}
    path = os.path.join(flow.state, 'records.txt')
    if not os.path.exists(path):
        return out
    for line in open(path).read().splitlines():
        serial, name, data, _value = line.split('\t')
        raw = bytes.fromhex(data)[4:]
        out.setdefault(serial, {})[name] = raw.split(b'\0')[0].decode('latin-1')
    return out


def check_pool_file(flow):
    text = flow.read_data_text('config_addr.txt')
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    failures = []
    if not lines or lines[0] != '[config_addr]':
        failures.append('config_addr.txt does not begin with its section: %r' % lines[:1])
    for line in lines[1:]:
        key_value = line.split('=', 1)
        if len(key_value) != 2 or not re.match(r'^(mac|serial)_current_low_\d+_[FA]$', key_value[0]) or \
                (key_value[0].endswith('_F') and key_value[1] not in ('Y', 'N', '')):
            failures.append('config_addr.txt holds a broken line: %r' % line)
    return failures


def powercut(flow):
    from e2e_flows import FIR, FIR_REGISTERS
    from e2e_run import Report
    flow.fresh()
    error = flow.make_job('nand', 'linux', FIR, passwords=True)
    if error:
        return [error]
    base = ['medium nand', 'platform linux', 'operator connect-first'] + FIR_REGISTERS
    holders = []

    # Run A: the first set of devices, to the end.
    report_a = Report(os.path.join(flow.work, 'report-a'))
    if flow.run(base + ['serial-base 20001'], report=report_a, state=False) is None or not report_a.exists():
        return ['run A did not end with its round reported']
    results = report_a.results(1)
    failures = ['run A: %s' % f for f in checks.check_success_window(results, flow.devices)]
    for d in range(1, flow.devices + 1):
        content = report_a.device(1, d)
        holders.append(((content['serial'], 'A'), content['records']))
    config = read(flow.data_file('config.txt'))
    passwords = read(flow.data_file('password.cfg'))

    # Runs B and C: the second set, cut twice.
    for name, cut in CUTS:
        report = Report(os.path.join(flow.work, 'report-' + name.split()[-1]))
        status = flow.run(base + ['serial-base 30001', cut], report=report, timeout=300)
        if not os.path.exists(os.path.join(report.folder, 'power_cut.txt')):
            failures.append('cut %s: the program ended (exit %s) before the cut' % (name, status))
            continue
        if read(flow.data_file('config.txt')) != config:
            failures.append('cut %s: config.txt changed' % name)
        if read(flow.data_file('password.cfg')) != passwords:
            failures.append('cut %s: password.cfg changed' % name)
        failures += ['cut %s: %s' % (name, f) for f in check_pool_file(flow)]
        for serial, records in records_of_state(flow).items():
            holders.append(((serial, name), records))

    # Run D: the same devices, to the end.
    report_d = Report(os.path.join(flow.work, 'report-d'))
    if flow.run(base + ['serial-base 30001'], report=report_d) is None or not report_d.exists():
        return failures + ['run D did not end with its round reported']
    results = report_d.results(1)
    failures += ['run D: %s' % f for f in checks.check_success_window(results, flow.devices)]
    for d in range(1, flow.devices + 1):
        content = report_d.device(1, d)
        failures += ['run D: %s' % f for f in checks.check_holds_job(flow, d, content, FIR)]
        failures += ['run D: %s' % f for f in checks.check_config_addr(flow, d, content)]
        holders.append(((content['serial'], 'D'), content['records']))
    failures += checks.check_unique_addresses(holders)
    if read(flow.data_file('password.cfg')) != passwords:
        failures.append('password.cfg changed over the runs')
    return failures
