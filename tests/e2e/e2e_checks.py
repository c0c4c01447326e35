"""What a person at the line would check after a burn, each check returning a list of failure texts."""
import filecmp
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile

SUCCESS = 30
# The burn event codes on which the window runs its fail path.
FAILURE_CODES = {6, 8, 9, 10, 11, 12, 13, 19, 22, 24, 26, 28, 44, 47, 54, 59, 60, 62, 64, 65, 66, 69, 72, 75, 77,
                 78, 79, 81, 82, 84, 86, 88, 90, 91, 93, 95, 96, 97, 99, 101, 103, 106, 109, 111, 113, 114, 115, 117,
                 121, 123}
SUCCESS_TEXT = 'Burn task complete'

# The job's sources (see e2e_job.cpp) and where the job puts them on the device.
BINS = {'KERNEL': 'KERNEL.bin', 'ROOT': 'ROOT.bin'}
DEVICE_FILES = {'C:/a.txt': 'a.txt', 'C:/docs/b.txt': 'docs/b.txt', 'C:/docs/deep/c.bin': 'docs/deep/c.bin'}
# A folder of the job is walked: its entries go to the device, the folder itself is the path they name.
DEVICE_FOLDERS = {'C:/docs/deep'}
# Chip codes of the boot header, by working chip type.
CHIP_CODES = {3: b'QAR', 4: b'QBM', 5: b'QEU', 8: b'QBS', 9: b'QCT', 10: b'QEV', 11: b'QDT', 12: b'QFV', 13: b'QFW',
              14: b'QFX', 16: b'QGZ'}


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def round_events(frm_log, round_number):
    """The burn events of one round as (channel, code), in order. Rounds start at each import."""
    parts = frm_log.split('IMPORT_SUCCESS')
    if round_number >= len(parts):
        return []
    events = []
    for match in re.finditer(r'wp: (\d+) lp: (\d+)', parts[round_number]):
        wparam, code = int(match.group(1)), int(match.group(2))
        if 101 <= wparam <= 132:
            events.append((wparam - 100, code))
    return events


def first_failure(events, channel):
    for ch, code in events:
        if ch == channel and code in FAILURE_CODES:
            return code
    return None


def check_counters(results, devices, expect_pass):
    failures = []
    if results.get('hung') != '0':
        failures.append('the round did not end within its time: %d of %d channels ended' %
                        (int(results.get('pass', 0)) + int(results.get('fail', 0)), devices))
    if int(results.get('pass', -1)) != expect_pass or int(results.get('fail', -1)) != devices - expect_pass:
        failures.append('counters: pass %s fail %s, expected %d and %d' %
                        (results.get('pass'), results.get('fail'), expect_pass, devices - expect_pass))
    if results.get('row_count') != devices:
        failures.append('the channel list shows %s rows for %d channels' % (results.get('row_count'), devices))
    return failures


def check_success_window(results, devices, success_text=SUCCESS_TEXT):
    """Every row green with the success text, the flow at its end (Exit shown)."""
    failures = check_counters(results, devices, devices)
    for i, row in enumerate(results['rows'][:devices]):
        if row[3] != success_text:
            failures.append('row %d shows "%s", expected "%s"' % (i + 1, row[3], success_text))
    button = results.get('button', ['0', ''])
    if button[0] != '1' or button[1] != 'Exit':
        failures.append('after the burn the button shows %s "%s", expected Exit' % (button[0], button[1]))
    return failures


def check_holds_job(flow, device, content, chip, with_files=True, spi=False):
    """The device holds exactly the job: bins, files and folders, boot area, MAC and serial."""
    failures = []
    name = 'device %d' % device
    for bin_name, source in BINS.items():
        held = content['bins'].get(bin_name)
        if held is None or not held['complete']:
            failures.append('%s: bin %s missing or incomplete' % (name, bin_name))
        elif read(held['path']) != read(os.path.join(flow.source, source)):
            failures.append('%s: bin %s differs from %s' % (name, bin_name, source))
    extra_bins = set(content['bins']) - set(BINS)
    if extra_bins:
        failures.append('%s: bins not in the job: %s' % (name, sorted(extra_bins)))
    if with_files:
        for path, source in DEVICE_FILES.items():
            held = content['files'].get(path)
            if held is None or held['folder'] or not held['complete']:
                failures.append('%s: file %s missing or incomplete' % (name, path))
            elif read(held['path']) != read(os.path.join(flow.source, source)):
                failures.append('%s: file %s differs from its source' % (name, path))
        for path in DEVICE_FOLDERS:
            held = content['files'].get(path)
            if held is None or not held['folder']:
                failures.append('%s: folder %s missing' % (name, path))
        extra = set(content['files']) - set(DEVICE_FILES) - DEVICE_FOLDERS
        if extra:
            failures.append('%s: files not in the job: %s' % (name, sorted(extra)))
    failures += check_boot(flow, name, content, chip, spi)
    for record in ('MACADDR', 'SERADDR'):
        if not content['records'].get(record):
            failures.append('%s: no %s record' % (name, record))
    return failures


def check_boot(flow, name, content, chip, spi=False):
    """The boot area: a header naming the chip, then the loader, changed only where the loader carries the
    chip's description (one window of at most 64 bytes among its first 132; an SPI loader's own header
    fields lie in its first 256 bytes)."""
    boot = content.get('boot')
    if boot is None or not boot['complete']:
        return ['%s: no complete boot area' % name]
    area = read(boot['path'])
    loader = read(os.path.join(flow.source, 'BOOT.bin'))
    tail = loader[-1024:]
    at = area.rfind(tail)
    if at < 0:
        return ['%s: the boot area does not carry the loader' % name]
    start = at + len(tail) - len(loader)
    placed = area[start:start + len(loader)]
    changed = [i for i in range(len(loader)) if placed[i] != loader[i]]
    failures = []
    if changed and not spi and (changed[-1] - changed[0] >= 64 or changed[-1] >= 132):
        failures.append('%s: the loader in the boot area differs at %d bytes from %d to %d' %
                        (name, len(changed), changed[0], changed[-1]))
    if changed and spi and changed[-1] >= 256:
        failures.append('%s: the loader in the boot area differs at %d bytes from %d to %d' %
                        (name, len(changed), changed[0], changed[-1]))
    code = CHIP_CODES.get(chip)
    if code and start > 0 and area[9:12] != code and area[37:40] != code:
        failures.append('%s: the boot header does not name chip type %d (%r)' % (name, chip, code))
    return failures


def check_row_addresses(results, device, content):
    """The row shows the MAC and serial the device holds."""
    row = results['rows'][device - 1]
    failures = []
    if row[6] != content['records'].get('MACADDR', ''):
        failures.append('row %d shows MAC "%s", the device holds "%s"' % (device, row[6],
                                                                           content['records'].get('MACADDR')))
    if row[5] != content['records'].get('SERADDR', ''):
        failures.append('row %d shows serial "%s", the device holds "%s"' % (device, row[5],
                                                                              content['records'].get('SERADDR')))
    return failures


def check_unique_addresses(holders):
    """holders: (who, record dict) pairs; no MAC or serial value on two devices."""
    failures = []
    for record in ('MACADDR', 'SERADDR'):
        seen = {}
        for who, records in holders:
            value = records.get(record)
            if not value:
                continue
            serial, _ = who
            if value in seen and seen[value][0] != serial:
                failures.append('%s %s is on %s and on %s' % (record, value, seen[value], who))
            seen.setdefault(value, who)
    return failures


def config_addr_slots(flow):
    """config_addr.txt: {(stem, slot): (flag, value)}."""
    path = flow.data_file('config_addr.txt')
    slots = {}
    if not os.path.exists(path):
        return slots
    for line in flow.read_data_text('config_addr.txt').splitlines():
        match = re.match(r'(mac|serial)_current_low_(\d+)_([FA])=(.*)', line.strip())
        if match:
            key = (match.group(1), int(match.group(2)))
            flag, value = slots.get(key, ('', ''))
            if match.group(3) == 'F':
                flag = match.group(4)
            else:
                value = match.group(4)
            slots[key] = (flag, value)
    return slots


def check_config_addr(flow, device, content):
    """The pool file records the values the device holds as written (Y) in its channel's slot."""
    slots = config_addr_slots(flow)
    failures = []
    for stem, record in (('mac', 'MACADDR'), ('serial', 'SERADDR')):
        flag, value = slots.get((stem, device - 1), ('', ''))
        held = content['records'].get(record, '')
        if flag != 'Y' or not value or not held.endswith(value):
            failures.append('config_addr.txt slot %d of %s holds %s "%s"; the device holds "%s"' %
                            (device - 1, stem, flag, value, held))
        if stem == 'mac' and re.match(r'[0-9A-Fa-f]{2}:', held) and int(held[:2], 16) & 1:
            failures.append('device %d holds a group (multicast) MAC address "%s"' % (device, held))
    return failures


def check_logs_success(flow, channel):
    failures = []
    log = flow.channel_logs(channel)
    if '++Burn success++' not in log:
        failures.append('the log of channel %d does not end its burn with "++Burn success++"' % channel)
    if re.search(r'->\w+ fail', log):
        failures.append('the log of channel %d names a failed step' % channel)
    return failures


def check_left_cleanly(flow):
    """After Exit: burn.ini says no instance runs, the temporary package is gone."""
    failures = []
    ini = flow.read_data_text('burn.ini') if os.path.exists(flow.data_file('burn.ini')) else ''
    if 'Open=N' not in ini:
        failures.append('burn.ini does not hold Open=N after the program ended')
    if os.path.exists(flow.data_file('vvv.upd')):
        failures.append('the temporary package vvv.upd was left in the data folder')
    return failures


def check_same_file(expected_path, actual_path, what):
    if not os.path.exists(actual_path):
        return ['%s: %s is missing' % (what, actual_path)]
    if not os.path.exists(expected_path):
        return ['%s: nothing to compare with (%s)' % (what, expected_path)]
    if read(expected_path) != read(actual_path):
        return ['%s: %s differs from what the device holds' % (what, os.path.basename(actual_path))]
    return []


def check_prefix_file(expected_path, actual_path, what):
    """The read-back file starts with the bytes the device holds (a fixed-size read may run past them)."""
    if not os.path.exists(actual_path):
        return ['%s: %s is missing' % (what, actual_path)]
    expected, actual = read(expected_path), read(actual_path)
    if not expected or actual[:len(expected)] != expected:
        return ['%s: %s does not start with what the device holds' % (what, os.path.basename(actual_path))]
    return []


def check_update_files(flow):
    """Update_Files holds every file of the job as its sources are."""
    failures = []
    update = flow.data_file('Update_Files')
    for name in ['producer.bin', 'BOOT.bin'] + list(BINS.values()) + list(DEVICE_FILES.values()):
        failures += check_same_file(os.path.join(flow.source, name), os.path.join(update, name),
                                    'Update_Files/' + name)
    return failures


def check_config_file_holds_job(flow):
    """config.txt after the run: the job's lists, their paths in the data folder's Update_Files."""
    text = flow.read_data_text('config.txt')
    failures = []
    for line in ('download_to_nand count = 2', 'download_to_udisk count = 2', 'chip type = '):
        if line not in text:
            failures.append('config.txt lacks "%s"' % line)
    for match in re.finditer(r'download_to_(?:nand|udisk)\d+ = \d+, ([^,]*),', text):
        if '\\Update_Files\\' not in match.group(1):
            failures.append('config.txt names %s, outside Update_Files' % match.group(1))
    return failures


# ---- volumes, read with the file-system tools ----
TOOL_PATH = os.environ.get('PATH', '') + ':/usr/sbin:/sbin'
TOOL_ENV = dict(os.environ, PATH=TOOL_PATH, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')


def tools_missing(*names):
    return [n for n in names if shutil.which(n, path=TOOL_PATH) is None]


def tool(*command):
    done = subprocess.run(list(command), env=TOOL_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)
    return done.returncode, done.stdout.decode(errors='replace')


def tree_of(folder):
    """{relative path: full path} of every file under folder, folders as None."""
    out = {}
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            out[os.path.normpath(os.path.join(rel, f))] = os.path.join(root, f)
    return out


def check_fat_volume(name, image, expected, label=None):
    """fsck.fat -n passes, the whole volume copied out with mcopy is exactly the expected tree
    ({relative path: source file, or None for a folder}), and mlabel shows the label."""
    failures = []
    code, text = tool('fsck.fat', '-n', image)
    if code != 0:
        failures.append('%s: fsck.fat -n reports: %s' % (name, text.strip()[-800:]))
    extract = tempfile.mkdtemp(prefix='e2e-volume-')
    try:
        code, text = tool('mcopy', '-s', '-n', '-i', image, '::/', extract)
        if code != 0 and expected:
            failures.append('%s: mcopy fails: %s' % (name, text.strip()[-400:]))
        held = tree_of(extract)
        for path, source in expected.items():
            if path not in held:
                failures.append('%s: %s is missing' % (name, path))
            elif (source is None) != (held[path] is None):
                failures.append('%s: %s is a %s' % (name, path, 'file' if source is None else 'folder'))
            elif source is not None and not filecmp.cmp(source, held[path], shallow=False):
                failures.append('%s: %s differs from its source' % (name, path))
        extra = sorted(set(held) - set(expected))
        if extra:
            failures.append('%s: not in the job: %s' % (name, extra))
    finally:
        shutil.rmtree(extract, ignore_errors=True)
    if label is not None:
        code, text = tool('mlabel', '-s', '-i', image, '::')
        if not re.search(r'Volume label is %s *$' % re.escape(label), text.strip()):
            failures.append('%s: mlabel -s says "%s", expected the label %s' % (name, text.strip(), label))
    return failures


def sd_table(card):
    """The partition table of sector 1 of a card, decoded here from its byte offsets: magic, then
    (start, count, letter, fs) for each zone."""
    sector = card[512:1024]
    if sector[:8] != b'XEMBOMNT':
        return None
    count = sector[18]
    zones = []
    for i in range(min(count, 26)):
        start, size, _enlarge = struct.unpack_from('<III', sector, 24 + 16 * i)
        symbol = sector[24 + 16 * i + 12]  # the zone's drive: a DriverID (0 for A:) or a letter
        zones.append((start, size, chr(ord('A') + symbol) if symbol < 26 else chr(symbol), sector[24 + 16 * i + 14]))
    return zones


def check_sd_card(name, card_path, volumes):
    """An SD card low-formatted from the PC: sfdisk shows the MBR's partition where the table of sector 1
    puts the first zone, and every zone holds its volume (volumes: {letter: (expected tree, label)})."""
    failures = []
    with open(card_path, 'rb') as f:
        card = f.read()
    zones = sd_table(card)
    if zones is None:
        return ['%s: no partition table in sector 1' % name]
    code, text = tool('sfdisk', '--json', card_path)
    try:
        parts = json.loads(text)['partitiontable']['partitions'] if code == 0 else []
    except (ValueError, KeyError):
        parts = []
    if not parts or parts[0]['start'] != zones[0][0] or parts[0]['size'] != zones[0][1]:
        failures.append('%s: sfdisk shows %s, the table puts the first zone at %s' % (name, parts, zones[0][:2]))
    letters = [z[2] for z in zones]
    if sorted(letters) != sorted(volumes):
        failures.append('%s: the table holds zones %s, the job %s' % (name, letters, sorted(volumes)))
    work = tempfile.mkdtemp(prefix='e2e-card-')
    try:
        for start, size, letter, _fs in zones:
            if letter not in volumes:
                continue
            part = os.path.join(work, letter + '.img')
            with open(part, 'wb') as f:
                f.write(card[start * 512:(start + size) * 512].ljust(size * 512, b'\0'))
            tree, label = volumes[letter]
            failures += check_fat_volume('%s %s:' % (name, letter), part, tree, label)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def check_nand_chip(name, inspector, nand_path, volumes, first_block=16):
    """A NAND chip low-formatted from the PC, read by the independent FTL reader: every partition of the
    job holds its volume."""
    from e2e_run import winpath, wine_env
    work = tempfile.mkdtemp(prefix='e2e-chip-')
    try:
        done = subprocess.run(['wine', inspector, winpath(nand_path), str(first_block), winpath(work)],
                              env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        text = done.stdout.decode(errors='replace')
        if done.returncode != 0:
            return ['%s: the FTL reader cannot read the chip: %s' % (name, text.strip()[-800:])]
        found = {}
        for line in text.splitlines():
            fields = line.split()
            if fields and fields[0] == 'partition':
                found[fields[1]] = os.path.join(work, fields[1] + '.img')
        failures = []
        if sorted(found) != sorted(volumes):
            failures.append('%s: the chip holds partitions %s, the job %s' % (name, sorted(found), sorted(volumes)))
        for letter, (tree, label) in volumes.items():
            if letter in found:
                failures += check_fat_volume('%s %s:' % (name, letter), found[letter], tree, label)
        return failures
    finally:
        shutil.rmtree(work, ignore_errors=True)
