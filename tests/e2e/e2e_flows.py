"""The flows of the end-to-end suite. Each takes a Flow (e2e_run.py) and returns the list of failures,
or None when it cannot run here (a missing tool)."""
import os

import e2e_checks as checks
from e2e_run import winpath

# Chip types of the jobs and the registers the emulated chips answer with.
FIR, BAY, ELM = 11, 5, 12
FIR_REGISTERS = ['register 0x8000000 0x20120000']  # stays 11
BAY_A_REGISTERS = []  # the emulated chip's id register reads as type 10 by default
BAY_B_REGISTERS = ['register 0x6228 0', 'register 0x400000 0x20120300']  # type 13
BAY_C_REGISTERS = ['register 0x6228 0', 'register 0x400000 0x20120a00']  # type 14


def start(flow, medium, platform, chip, registers, scenario=(), timeout=300, **job):
    """A fresh program folder, the job, and one run of the program; the failures of getting there."""
    flow.fresh()
    os.makedirs(flow.work + '/chosen')  # the folder a read-back's operator picks
    error = flow.make_job(medium, platform, chip, **job)
    if error:
        return [error]
    lines = ['medium %s' % medium, 'platform %s' % platform] + list(registers) + list(scenario)
    status = flow.run(lines, timeout=timeout)
    if status is None:
        return ['the program did not end within its time']
    if not flow.report.exists():
        return ['the program ended (exit %s) before the round was reported' % status]
    return []


def check_burned(flow, round_number, medium, chip, with_files=True):
    """Every device of the round burned and holds exactly the job."""
    results = flow.report.results(round_number)
    failures = checks.check_success_window(results, flow.devices)
    holders = []
    for device in range(1, flow.devices + 1):
        content = flow.report.device(round_number, device)
        failures += checks.check_holds_job(flow, device, content, chip, with_files, medium == 'spinor')
        failures += checks.check_row_addresses(results, device, content)
        failures += checks.check_config_addr(flow, device, content)
        failures += checks.check_logs_success(flow, device)
        holders.append(((content.get('serial'), round_number), content['records']))
    failures += checks.check_unique_addresses(holders)
    return failures


def burn(flow, medium, platform, chip, registers, working_chip=None, with_files=True):
    """A full burn of every device through the update flow: import at start, Next, burn, Exit."""
    failures = start(flow, medium, platform, chip, registers, ['operator connect-first'])
    if failures:
        return failures
    failures = check_burned(flow, 1, medium, working_chip or chip, with_files)
    return failures + checks.check_left_cleanly(flow)


def update(flow):
    """The end user's update: the built-in package imported at start, Next, the device (one: connected
    after Next; several: connected first, as the flow asks), the burn, Exit. The package's files land in
    Update_Files as the job has them, the configuration file holds the job, and no question was asked."""
    next_first = flow.devices == 1
    failures = start(flow, 'nand', 'linux', FIR, FIR_REGISTERS,
                     ['operator %s' % ('next-first' if next_first else 'connect-first')])
    if failures:
        return failures
    failures = check_burned(flow, 1, 'nand', FIR)
    failures += checks.check_left_cleanly(flow)
    log = flow.frm_log()
    steps = ['IMPORT_SUCCESS', 'S -> S0'] + (['S0 -> S2', 'S2 -> S3', 'S3 -> S4'] if next_first
                                             else ['S0 -> S1', 'S1 -> S3', 'S3 -> S4'])
    at = 0
    for step in steps:
        found = log.find(step, at)
        if found < 0:
            failures.append('frm_log.txt does not show "%s" after the steps before it' % step)
            break
        at = found + len(step)
    results = flow.report.results(1)
    if not results.get('message', '').startswith('The update is complete!'):
        failures.append('the message line reads "%s" after the update' % results.get('message'))
    failures += checks.check_update_files(flow)
    failures += checks.check_config_file_holds_job(flow)
    if flow.report.prompts():
        failures.append('the program asked: %s' % flow.report.prompts())
    return failures


def udisk_switch(flow):
    """Devices running their normal firmware show up as removable disks; with the removable-disk update
    set in the job they are switched into burn mode, come back and burn. A memory stick of another maker
    in the next port is never sent the switch."""
    failures = start(flow, 'nand', 'linux', FIR, FIR_REGISTERS,
                     ['operator connect-first', 'stage firmware', 'foreign 1'], udisk=True)
    if failures:
        return failures
    failures = check_burned(flow, 1, 'nand', FIR)
    for device in range(1, flow.devices + 1):
        if flow.report.device(1, device)['switches'] < 1:
            failures.append('device %d was never sent the switch command' % device)
    for stick, exchanges, switches in flow.report.results(1).get('foreign', []):
        if switches:
            failures.append('the memory stick in the port after the devices was sent the switch %d times' % switches)
    return failures


def readback_bin(flow):
    """Bin Upload: the devices are burned, then read back with the menu's BIN read-back (answered OK, the
    folder chosen); UploadBin then holds every bin and the boot area as the devices hold them."""
    folder = flow.work + '/chosen'
    failures = start(flow, 'nand', 'linux', FIR, FIR_REGISTERS,
                     ['operator connect-first', 'rounds 2', 'keep-devices 1', 'readback 2 bin',
                      'folder %s' % winpath(folder)])
    if failures:
        return failures
    failures = check_burned(flow, 1, 'nand', FIR)
    if not flow.report.exists(2):
        return failures + ['the read-back round was not reported']
    results = flow.report.results(2)
    failures += checks.check_counters(results, flow.devices, flow.devices)
    upload = folder + '/UploadBin'
    failures += check_read_back_rows(results, flow.devices, 'bin upload complete')
    held = flow.report.device(1, 1)
    for name in checks.BINS:
        failures += checks.check_same_file(held['bins'][name]['path'], '%s/%s.bin' % (upload, name), 'bin ' + name)
    failures += checks.check_prefix_file(held['boot']['path'], upload + '/BOOT.bin', 'the boot area')
    if not any(p[1] == 'folder' for p in flow.report.prompts()):
        failures.append('the read-back never asked for its folder')
    return failures


def check_read_back_rows(results, devices, upload_text):
    """The read-back mode lasts one run: the devices in it read back and say so; a kept device that comes
    back after that run ended is burned as usual."""
    texts = [results['rows'][device - 1][3] for device in range(1, devices + 1)]
    failures = ['row %d shows "%s" after the read-back' % (device, text)
                for device, text in enumerate(texts, 1) if text not in (upload_text, checks.SUCCESS_TEXT)]
    if upload_text not in texts:
        failures.append('no row shows "%s": %s' % (upload_text, texts))
    return failures


def readback_spi(flow):
    """Spi Image: an SPI NOR device is burned, then its whole flash read back; spiflash.bin equals the
    flash as the emulated device saves it."""
    folder = flow.work + '/chosen'
    failures = start(flow, 'spinor', 'linux', FIR, FIR_REGISTERS,
                     ['operator connect-first', 'rounds 2', 'keep-devices 1', 'readback 2 spi', 'save-media 1',
                      'folder %s' % winpath(folder)])
    if failures:
        return failures
    failures = check_burned(flow, 1, 'spinor', FIR)
    if not flow.report.exists(2):
        return failures + ['the read-back round was not reported']
    results = flow.report.results(2)
    failures += checks.check_counters(results, flow.devices, flow.devices)
    failures += check_read_back_rows(results, flow.devices, 'spiflash upload complete')
    flash = flow.report.path(2, 'device1', 'spinor.img')
    failures += checks.check_same_file(flash, folder + '/UploadBin/spiflash.bin', 'the SPI flash')
    return failures


def pc_images(flow, medium, registers, extra=()):
    """RTOS chips 13 and 14: the PC low-formats every device through the remote medium adapter, makes the
    volumes' images from the job's folders and writes them into the devices' partitions. The saved chips
    are read by the independent FTL reader, the saved cards by a table decoder of this suite and sfdisk;
    fsck.fat passes and every volume holds exactly its tree, C: with its label."""
    missing = checks.tools_missing('fsck.fat', 'mcopy', 'mlabel', 'sfdisk')
    if missing:
        print('missing: %s' % ' '.join(missing))
        return None
    failures = start(flow, medium, 'rtos', BAY, registers,
                     ['operator connect-first', 'nand-blocks 1024', 'sd-sectors 131072', 'save-media 1'] + list(extra),
                     timeout=600, pc_images=True)
    if failures:
        return failures
    results = flow.report.results(1)
    failures = checks.check_success_window(results, flow.devices)
    source = flow.source
    volumes = {'C': ({'docs': None, 'docs/b.txt': source + '/docs/b.txt', 'docs/deep': None,
                      'docs/deep/c.bin': source + '/docs/deep/c.bin'}, 'SYSTEM'),
               'D': ({'a.txt': source + '/a.txt'}, None)}
    holders = []
    inspector = flow.bin_emu + '/HalvaneE2EInspect.exe'
    for device in range(1, flow.devices + 1):
        content = flow.report.device(1, device)
        working = 13 if 'register 0x400000 0x20120300' in registers else 14
        failures += checks.check_holds_job(flow, device, content, working, with_files=False)
        failures += checks.check_row_addresses(results, device, content)
        failures += checks.check_config_addr(flow, device, content)
        failures += checks.check_logs_success(flow, device)
        holders.append(((content.get('serial'), 1), content['records']))
        name = 'device %d' % device
        if medium == 'sd':
            failures += checks.check_sd_card(name, flow.report.path(1, 'device%d' % device, 'sd.img'), volumes)
        else:
            failures += checks.check_nand_chip(name, inspector, flow.report.path(1, 'device%d' % device, 'nand.img'),
                                               volumes)
    failures += checks.check_unique_addresses(holders)
    return failures


BAY_B_PC = ['register 0x6228 0x11', 'register 0x400000 0x20120300']
BAY_C_PC = ['register 0x6228 0x11', 'register 0x400000 0x20120a00']

FLOWS = {
    'linux-nand': lambda f: burn(f, 'nand', 'linux', FIR, FIR_REGISTERS),
    'linux-spinand': lambda f: burn(f, 'spinand', 'linux', FIR, FIR_REGISTERS),
    'linux-sd': lambda f: burn(f, 'sd', 'linux', FIR, FIR_REGISTERS),
    'linux-spinor': lambda f: burn(f, 'spinor', 'linux', FIR, FIR_REGISTERS),
    'rtos-nand': lambda f: burn(f, 'nand', 'rtos', BAY, BAY_A_REGISTERS, 10),
    'rtos-spinand': lambda f: burn(f, 'spinand', 'rtos', BAY, BAY_A_REGISTERS, 10),
    'rtos-sd': lambda f: burn(f, 'sd', 'rtos', ELM, []),
    # An RTOS SPI NOR device takes its bins and boot loader only (burn_spiflash does the whole medium).
    'rtos-spinor': lambda f: burn(f, 'spinor', 'rtos', BAY, BAY_A_REGISTERS, 10, with_files=False),
    'rtos13-nand': lambda f: pc_images(f, 'nand', BAY_B_PC),
    'rtos13-sd': lambda f: pc_images(f, 'sd', BAY_B_PC),
    'rtos14-nand': lambda f: pc_images(f, 'nand', BAY_C_PC),
    'rtos14-sd': lambda f: pc_images(f, 'sd', BAY_C_PC),
    # Worn NAND: a block erased once reports a fifth of its page reads as corrected near the limit, and
    # erases and programs fail at random (the blocks go bad); the burn still succeeds and every chip holds
    # exactly its volumes.
    'rtos13-worn-nand': lambda f: pc_images(f, 'nand', BAY_B_PC, ['wear 0 0 1 200000 7 20000 5000']),
    'soak': lambda f: __import__('e2e_soak').soak(f),
    # Every fault of the soak's table once, one per device (with 8 devices), in one round.
    'faults': lambda f: __import__('e2e_soak').soak(
        f, rounds=1, plan={(1, d): (d - 1) % len(__import__('e2e_soak').FAULTS) for d in range(1, f.devices + 1)}),
    'powercut': lambda f: __import__('e2e_powercut').powercut(f),
    'hostile': lambda f: __import__('e2e_hostile').hostile(f),
    'hostile-config': lambda f: __import__('e2e_hostile').hostile_config(f),
    'update': update,
    'udisk-switch': udisk_switch,
    'readback-bin': readback_bin,
    'readback-spi': readback_spi,
}
