"""One run of the emulated Halvane.exe: a program folder of its own, a data folder, the job, a virtual
display, and the report its host writes."""
import os
import select
import shutil
import subprocess
import time

PROGRAM_FILES = ('dunvex.dll', 'USBDunvex.dll', 'HalvaneEmulator.dll')


def winpath(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def e2e_prefix(base):
    """The Wine prefix of the end-to-end runs: the copy of the build's prefix that ./test makes, when there
    is one. Wine keeps one foreground window per prefix whatever the display, so a run in the window
    tests' prefix would take the activation (and with it the focus) from a window test beside it."""
    prefix = base.rstrip('/') + '-e2e'
    return prefix if os.path.exists(os.path.join(prefix, 'system.reg')) else base


ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def wine_env(extra=None):
    env = dict(os.environ)
    base = env.get('HALVANE_WINEPREFIX') or os.path.join(ROOT, 'build', 'wineprefix')
    env['WINEPREFIX'] = e2e_prefix(os.path.abspath(base))
    env['WINEARCH'] = 'win32'
    env.setdefault('WINEDEBUG', '-all')
    env.setdefault('WINEDLLOVERRIDES', 'mscoree,mshtml=')
    if extra:
        env.update(extra)
    return env


class WineSession:
    """The tests' session (tools/wine-session): the one ctest runs, or, for a flow run by hand outside it,
    one of the flow's own, started here and stopped at the end."""

    def __init__(self):
        self.tool = os.path.join(ROOT, 'tools', 'wine-session')
        self.own = False

    def __enter__(self):
        running = subprocess.run([self.tool, 'display'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if running.returncode != 0:
            self.own = True
            subprocess.run([self.tool, 'start'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        return self

    def __exit__(self, *exc):
        if self.own:
            subprocess.run([self.tool, 'stop'], stdin=subprocess.DEVNULL)
        return False


class Display:
    """A virtual display of its own, so that flows running side by side never share a focus."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x1024x24',
                                      '-nolisten', 'tcp'], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b''
        deadline = time.time() + 30
        while time.time() < deadline and not number.endswith(b'\n'):
            ready, _, _ = select.select([read], [], [], 1)
            if ready:
                chunk = os.read(read, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read)
        self.name = ':' + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Report:
    """What the host wrote: results per round, device content, the questions it answered."""

    def __init__(self, folder):
        self.folder = folder

    def exists(self, round_number=1):
        return os.path.exists(self.path(round_number, 'results.txt'))

    def path(self, round_number, *parts):
        return os.path.join(self.folder, 'round%d' % round_number, *parts)

    def results(self, round_number=1):
        out = {'rows': []}
        with open(self.path(round_number, 'results.txt'), encoding='utf-8', errors='replace') as f:
            for line in f.read().splitlines():
                fields = line.split('\t')
                if fields[0] == 'row':
                    out['rows'].append(fields[2:])
                elif fields[0] == 'rows':
                    out['row_count'] = int(fields[1])
                elif fields[0] == 'foreign':
                    out.setdefault('foreign', []).append([int(x) for x in fields[1:]])
                else:
                    out[fields[0]] = fields[1:] if len(fields) > 2 else (fields[1] if len(fields) > 1 else '')
        return out

    def device(self, round_number, device):
        folder = self.path(round_number, 'device%d' % device)
        content = {'folder': folder, 'bins': {}, 'files': {}, 'records': {}, 'images': {}, 'partitions': [],
                   'formats': {}}
        with open(os.path.join(folder, 'content.txt'), encoding='utf-8', errors='replace') as f:
            for line in f.read().splitlines():
                fields = line.split('\t')
                kind = fields[0]
                if kind == 'bin':
                    content['bins'][fields[1]] = {'complete': fields[2] == '1',
                                                 'path': os.path.join(folder, 'bins', fields[1])}
                elif kind == 'file':
                    content['files'][fields[4]] = {'folder': fields[2] == 'folder', 'complete': fields[3] == '1',
                                                  'path': os.path.join(folder, 'files', fields[1] + '.bin')}
                elif kind == 'image':
                    content['images'][fields[1]] = {'complete': fields[2] == '1',
                                                   'path': os.path.join(folder, 'images', fields[1] + '.img')}
                elif kind == 'record':
                    content['records'][fields[1]] = fields[2] if len(fields) > 2 else ''
                elif kind == 'boot':
                    content['boot'] = {'complete': fields[1] == '1', 'path': os.path.join(folder, 'boot.bin')}
                elif kind == 'partition':
                    content['partitions'].append(fields[1:])
                elif kind == 'format':
                    content['formats'][fields[1]] = fields[2] if len(fields) > 2 else ''
                elif kind in ('serial', 'channel', 'mode'):
                    content[kind] = fields[1]
                elif kind == 'registers':
                    content['registers'] = (int(fields[1]), int(fields[2]))
                elif kind == 'exchanges':
                    content['exchanges'] = int(fields[1])
                    content['switches'] = int(fields[2])
        return content

    def prompts(self):
        path = os.path.join(self.folder, 'prompts.txt')
        if not os.path.exists(path):
            return []
        with open(path, encoding='utf-8', errors='replace') as f:
            return [line.split('\t') for line in f.read().splitlines()]


class Flow:
    """The folders of one flow and the commands that run in them."""

    def __init__(self, build, work, devices):
        self.build = os.path.abspath(build)
        self.bin_emu = os.path.join(self.build, 'bin-emu')
        self.work = os.path.abspath(work)
        self.devices = devices
        self.program = os.path.join(self.work, 'program')
        self.data = os.path.join(self.work, 'data')
        self.source = os.path.join(self.work, 'source')
        self.package = os.path.join(self.work, 'job.upd')
        self.report = Report(os.path.join(self.work, 'report'))
        self.state = os.path.join(self.work, 'state')
        self.log = os.path.join(self.work, 'halvane.log')
        self.runs = 0

    def fresh(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.program)
        shutil.copy(os.path.join(self.bin_emu, 'HalvaneE2E.exe'), os.path.join(self.program, 'Halvane.exe'))
        for name in PROGRAM_FILES:
            shutil.copy(os.path.join(self.bin_emu, name), self.program)

    def make_job(self, medium, platform, chip, udisk=False, online=False, pc_images=False, passwords=False):
        """Writes the sources, config.txt and the package; an error text or None."""
        command = ['wine', os.path.join(self.bin_emu, 'HalvaneE2EJob.exe'), '--data', winpath(self.data),
                   '--source', winpath(self.source), '--package', winpath(self.package), '--medium', medium,
                   '--platform', platform, '--chip', str(chip), '--devices', str(self.devices),
                   '--udisk', '1' if udisk else '0', '--online', '1' if online else '0',
                   '--pc-images', '1' if pc_images else '0', '--passwords', '1' if passwords else '0']
        done = subprocess.run(command, env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            return 'the job tool failed: %s' % done.stdout.decode(errors='replace')[-2000:]
        return None

    def run(self, scenario, timeout=300, report=None, state=True):
        """Runs the program once with the scenario lines; its exit code (None on a time-out)."""
        self.runs += 1
        report = report or self.report
        lines = ['devices %d' % self.devices, 'data %s' % winpath(self.data), 'report %s' % winpath(report.folder)]
        if state:
            lines.append('state %s' % winpath(self.state))
        lines += list(scenario)
        path = os.path.join(self.work, 'scenario%d.txt' % self.runs)
        with open(path, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        display = Display()
        try:
            env = wine_env({'DISPLAY': display.name, 'HALVANE_E2E_SCENARIO': winpath(path),
                            'HALVANE_EMU_PACKAGE': winpath(self.package)})
            with open(self.log, 'ab') as log:
                proc = subprocess.Popen(['wine', os.path.join(self.program, 'Halvane.exe')], env=env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=self.work)
                try:
                    return proc.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    return None
        finally:
            display.close()

    # ---- the data folder ----
    def data_file(self, *parts):
        return os.path.join(self.data, *parts)

    def read_data_text(self, *parts):
        path = self.data_file(*parts)
        with open(path, 'rb') as f:
            raw = f.read()
        if raw.startswith(b'\xff\xfe'):
            return raw[2:].decode('utf-16-le', errors='replace')
        return raw.decode('latin-1')

    def channel_logs(self, channel):
        folder = self.data_file('log')
        text = ''
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.startswith('ch[%d]_log' % channel):
                    with open(os.path.join(folder, name), 'rb') as f:
                        text += f.read().decode('latin-1')
        return text

    def frm_log(self):
        path = self.data_file('log', 'frm_log.txt')
        if not os.path.exists(path):
            return ''
        with open(path, 'rb') as f:
            return f.read().decode('latin-1')
