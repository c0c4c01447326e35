"""The flows of the end-to-end suite. Each takes a Flow (e2e_run.py) and returns the list of failures,
or None when it cannot run here (a missing tool)."""
import e2e_checks as checks

# Chip types of the jobs and the registers the emulated chips answer with.
FIR, BAY, ELM = 11, 5, 12
FIR_REGISTERS = ['register 0x8000000 0x20120000']  # stays 11
BAY_A_REGISTERS = []  # the emulated chip's id register reads as type 10 by default
BAY_B_REGISTERS = ['register 0x6228 0', 'register 0x400000 0x20120300']  # type 13
BAY_C_REGISTERS = ['register 0x6228 0', 'register 0x400000 0x20120a00']  # type 14


def burn(flow, medium, platform, chip, registers, working_chip=None, operator='connect-first', with_files=True):
    """A full burn of every device through the update flow: import at start, Next, burn, Exit."""
    flow.fresh()
    error = flow.make_job(medium, platform, chip)
    if error:
        return [error]
    scenario = ['medium %s' % medium, 'platform %s' % platform, 'operator %s' % operator] + registers
    status = flow.run(scenario)
    if status is None:
        return ['the program did not end within its time']
    if not flow.report.exists():
        return ['the program ended (exit %s) before the round was reported' % status]
    results = flow.report.results()
    failures = checks.check_success_window(results, flow.devices)
    holders = []
    for device in range(1, flow.devices + 1):
        content = flow.report.device(1, device)
        failures += checks.check_holds_job(flow, device, content, working_chip or chip, with_files, medium == 'spinor')
        failures += checks.check_row_addresses(results, device, content)
        failures += checks.check_config_addr(flow, device, content)
        failures += checks.check_logs_success(flow, device)
        holders.append(((content.get('serial'), 1), content['records']))
    failures += checks.check_unique_addresses(holders)
    failures += checks.check_left_cleanly(flow)
    return failures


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
}
