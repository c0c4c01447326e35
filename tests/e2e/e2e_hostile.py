"""Hostile files handed to the program: each is refused and changes nothing the line relies on.

- A damaged update package as the built-in job (a flipped byte, and a cut-off file): the message line
  says "Import failed.", the Next button never shows, no device is touched, and config.txt and
  Update_Files stay byte for byte as the last good import left them.
- A damaged language file named in burn.ini: a message names it, the English texts stay (rows, message
  line) and the burn succeeds.
- A damaged RAM register file in the data folder: the channel log names it and the devices get the same RAM
  set-up as without it.
- A damaged password.cfg: never read by a burn; it is left as it is and the burn succeeds.
"""
import os
import random

import e2e_checks as checks


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def snapshot(flow):
    """The files of the data folder that a refused input must not change."""
    out = {'config.txt': read(flow.data_file('config.txt'))}
    update = flow.data_file('Update_Files')
    for root, _, files in os.walk(update):
        for name in files:
            path = os.path.join(root, name)
            out[os.path.relpath(path, flow.data)] = read(path)
    return out


def compare(before, after, what):
    failures = []
    for name in sorted(set(before) | set(after)):
        if before.get(name) != after.get(name):
            failures.append('%s: %s changed' % (what, name))
    return failures


def burn_once(flow, name, extra=()):
    """One run of the program with one round; its report folder and the failures of getting there."""
    from e2e_flows import FIR_REGISTERS
    from e2e_run import Report
    report = Report(os.path.join(flow.work, 'report-' + name))
    status = flow.run(['medium nand', 'platform linux', 'operator connect-first'] + FIR_REGISTERS + list(extra),
                      report=report, state=False)
    if status is None:
        return report, ['%s: the program did not end' % name]
    if not report.exists():
        return report, ['%s: the program ended (exit %s) before the round was reported' % (name, status)]
    return report, []


def channel_log_says(flow, text):
    folder = flow.data_file('log')
    for name in os.listdir(folder):
        if name.startswith('ch[') and text.encode() in read(os.path.join(folder, name)):
            return True
    return False


def burned(flow, report, name):
    results = report.results(1)
    failures = checks.check_success_window(results, flow.devices)
    for d in range(1, flow.devices + 1):
        failures += checks.check_holds_job(flow, d, report.device(1, d), 11)
    return ['%s: %s' % (name, f) for f in failures]


def damaged_package(flow, good, how):
    data = bytearray(good)
    if how == 'flipped':
        rng = random.Random(7)
        for _ in range(8):
            data[rng.randrange(0, min(len(data), 4096))] ^= 0x5A
    else:
        data = data[:len(data) * 2 // 3]
    return bytes(data)


def hostile(flow):
    from e2e_flows import FIR
    flow.fresh()
    error = flow.make_job('nand', 'linux', FIR, passwords=True)
    if error:
        return [error]
    report, failures = burn_once(flow, 'baseline')
    if failures:
        return failures
    failures = burned(flow, report, 'baseline')
    baseline_ram = report.device(1, 1).get('registers')
    good_package = read(flow.package)

    # Damaged packages as the built-in job.
    for how in ('flipped', 'cut'):
        before = snapshot(flow)
        with open(flow.package, 'wb') as f:
            f.write(damaged_package(flow, good_package, how))
        report, run_failures = burn_once(flow, 'package-' + how)
        failures += run_failures
        if not run_failures:
            results = report.results(1)
            if results.get('message') != 'Import failed.':
                failures.append('%s package: the message line reads "%s"' % (how, results.get('message')))
            if results.get('button', ['1'])[0] != '0':
                failures.append('%s package: the Next button is shown' % how)
            if not os.path.exists(report.path(1, 'device1')) and results.get('hung') != '1':
                failures.append('%s package: the round ended as if it had burned' % how)
        failures += compare(before, snapshot(flow), '%s package' % how)
    with open(flow.package, 'wb') as f:
        f.write(good_package)

    # A damaged language file named in burn.ini.
    os.makedirs(flow.data_file('lang'), exist_ok=True)
    with open(flow.data_file('lang', 'Deutsch.txt'), 'wb') as f:
        f.write(b'\xff\xfe' + '"Halvane"\n"Upd'.encode('utf-16-le'))
    ini = flow.read_data_text('burn.ini').replace('Lang=English', 'Lang=Deutsch')
    with open(flow.data_file('burn.ini'), 'w', newline='\r\n') as f:
        f.write(ini)
    report, run_failures = burn_once(flow, 'language')
    failures += run_failures
    if not run_failures:
        failures += burned(flow, report, 'damaged language file')
        message = report.results(1).get('message', '')
        if not message.startswith('The update is complete!'):
            failures.append('damaged language file: the message line reads "%s"' % message)
        if not any(p[1] == 'message' and 'Deutsch.txt' in p[2] for p in report.prompts()):
            failures.append('damaged language file: no message names it')

    # A damaged RAM register file for the job's RAM type.
    os.makedirs(flow.data_file('ramconfig'), exist_ok=True)
    for kind in ('mcp', 'sdram', 'ddr', 'ddr2', 'm_ddr'):
        with open(flow.data_file('ramconfig', 'ramconfig_%s.txt' % kind), 'wb') as f:
            f.write(b'[DATA]\r\n0x2000000x,0x1\r\n garbage\r\n' + os.urandom(64))
    report, run_failures = burn_once(flow, 'ram')
    failures += run_failures
    if not run_failures:
        failures += burned(flow, report, 'damaged RAM file')
        if report.device(1, 1).get('registers') != baseline_ram:
            failures.append('damaged RAM file: the device got another RAM set-up (%s, before %s)' %
                            (report.device(1, 1).get('registers'), baseline_ram))
        if not channel_log_says(flow, 'is damaged and was not read: the built-in RAM list is used'):
            failures.append('damaged RAM file: no channel log names it')

    # A damaged password.cfg: a burn never reads it and leaves it as it is.
    damaged = os.urandom(1024)
    with open(flow.data_file('password.cfg'), 'wb') as f:
        f.write(damaged)
    report, run_failures = burn_once(flow, 'passwords')
    failures += run_failures
    if not run_failures:
        failures += burned(flow, report, 'damaged password.cfg')
    if read(flow.data_file('password.cfg')) != damaged:
        failures.append('damaged password.cfg: the file was changed')
    return failures


def hostile_config(flow):
    """A damaged configuration file chosen in the ConfigFiles menu: a message names it, and the next burn
    still burns exactly the job (config.txt unchanged)."""
    from e2e_flows import FIR
    flow.fresh()
    error = flow.make_job('nand', 'linux', FIR)
    if error:
        return [error]
    report, failures = burn_once(flow, 'baseline')
    if failures:
        return failures
    failures = burned(flow, report, 'baseline')
    # A damaged configuration file chosen in the ConfigFiles menu.
    with open(flow.data_file('config_line2.txt'), 'wb') as f:
        f.write(b'\xff\xfe' + 'chip type = \x00\x01\x02\nproject name'.encode('utf-16-le') + os.urandom(300))
    before = snapshot(flow)
    report, run_failures = burn_once(flow, 'config', ['menu 1 config_line2.txt'])
    failures += run_failures
    if not run_failures:
        failures += burned(flow, report, 'damaged config file')
        prompts = report.prompts()
        if not any(p[1] == 'menu' and p[3] != '0' for p in prompts):
            failures.append('damaged config file: the ConfigFiles menu does not offer it')
        if not any(p[1] == 'message' and 'config_line2' in p[2] for p in prompts):
            failures.append('damaged config file: no message names it (questions: %s)' % prompts)
    os.remove(flow.data_file('config_line2.txt'))
    after = snapshot(flow)
    failures += compare(before, after, 'damaged config file')
    return failures

