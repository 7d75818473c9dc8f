#!/usr/bin/env python3
"""Checks for scripts/soak.sh.

  soak-check.py output [--summary FILE] < varnholt-output
      Reads varnholt's standard output as a stream and checks that it is a well-formed run:
      the start-up lines up to "Press [ENTER] to stop the acquisition thread" (right after
      "Initialising the device. ..." or the line that the device refuses write access to a
      feature), then only container reports and statistics lines of the chosen camera, and at
      least one report. varnholt counts requests from 1 and prints the statistics line just
      before handling every 100th, and each request gets a report, so a statistics line must
      stand right before report 100, 200, ... and nowhere else.
      A report is the "A GenDC Container has been captured! ..." line (its two addresses lie
      exactly the reported size apart) and its indented lines in the order varnholt writes
      them, component indices counting from 0 and part indices from 0 within each component.
      Every report must have the same lines as the first one, addresses aside, so a report cut
      short or a camera whose containers change fails. A clean stop by ENTER adds no line, so
      failed requests ("Error: ..."), start/stop failures and thread errors all fail.

  soak-check.py memory --warmup S --baseline S --tolerance KIB --trend KIB [--summary FILE]
                       < rss-samples
      Reads "elapsed_seconds rss_kib" lines. Samples before --warmup seconds are ignored; the
      baseline is the largest sample in the following --baseline seconds. The run fails when a
      later sample exceeds the baseline by more than --tolerance KiB (grew too far), or when
      even the smallest sample of the last third of the later samples exceeds it by more than
      --trend KiB (keeps growing: catches a leak still below the tolerance; a passing spike does
      not count, as the whole last third must stay up, but a lasting rise above --trend does).

Both print one line, "PASS" or "FAIL: <why>", exit 0 or 1, and write key=value figures to
--summary.
"""

import argparse
import re
import sys

PRESS_ENTER = b"Press [ENTER] to stop the acquisition thread"
INITIALISING = b"Initialising the device. This might take some time..."
NOT_WRITABLE = re.compile(
    rb"The device does not allow write access to the '[^']+' feature! Not sure how far we will "
    rb"get but we will try anyway\.")
REQUESTS_PER_STATISTICS_LINE = 100
REPORT_START = b"A GenDC Container has been captured! "

DEVICE_LINE = re.compile(rb"\[(\d+)\]: (\S+) \(")
CHOSEN = re.compile(rb"Using device number (\d+)\.$")
POINTER = rb"(0x[0-9a-f]+|\(nil\))"
CAPTURED = re.compile(
    rb"A GenDC Container has been captured! Start parsing it at '%s', but don't read beyond "
    rb"'%s' because the full GenDC container size is reported as (-?\d+) bytes!"
    % (POINTER, POINTER))
STATISTICS = re.compile(
    rb"Info from (\S+): FramesPerSecond: [^,]+, ErrorCount: [^,]+, CaptureTime_s: [^,]+, "
    rb"BandwidthConsumed: \S+ MB/s")

def exact(text):
    return re.compile(re.escape(text))


HEX4 = rb"0x[0-9a-f]{4}"
SIGNATURE = re.compile(rb"   signature: 0x[0-9a-f]{8}, Version: \d+\.\d+\.\d+")
CONTAINER_TYPE = re.compile(rb"   type: %s, flags: %s, size: \d+" % (HEX4, HEX4))
COUNT_OUTSIDE = exact(b"   The component count lies outside the captured data - skipping parse "
                      b"of all components.")
NO_COMPONENTS = exact(b"   The container apparently includes no components whatsoever, so trying "
                      b"to parse it would be futile!")
MAY_BE_INVALID = exact(b"   The container might contain at least one invalid component.")
PRELIMINARY = exact(b"   The container includes preliminary data - the following information "
                    b"may change:")
PRELIMINARY_WORDS = re.compile(
    rb"       (?:(?:DataSize|SizeX|SizeY|RegionOffset|Format|Timestamp|ComponentCount|"
    rb"ComponentInvalid|Reserved) )+")
PRELIMINARY_PART = exact(
    b"   The container is marked as PRELIMINARY - skipping parse of all parts.")
COMPONENT_TYPE = re.compile(
    rb"   \[component (\d+)\] type: %s, flags: %s( INVALID)?, size: \d+" % (HEX4, HEX4))
COMPONENT_IDS = re.compile(
    rb"   \[component (\d+)\] source id: %s, group id: %s, region id: %s" % (HEX4, HEX4, HEX4))
COMPONENT_INVALID = re.compile(
    rb"   Component (\d+) is marked as INVALID - skipping parse of all parts\.")
COMPONENT_OUTSIDE = re.compile(
    rb"   Component (\d+) header reaches outside the captured data - skipping this component\.")
PARTS_OUTSIDE = re.compile(
    rb"   Component (\d+) part offset table reaches outside the captured data - skipping parse "
    rb"of all parts\.")
PART_TYPE = re.compile(
    rb"   \[component (\d+)\]\[part (\d+)\] type: (%s), flags: %s, size: \d+" % (HEX4, HEX4))
PART_OUTSIDE = re.compile(
    rb"   \[component (\d+)\]\[part (\d+)\] header reaches outside the captured data - "
    rb"skipping this part\.")
IMAGE_OUTSIDE = re.compile(
    rb"   \[component (\d+)\]\[part (\d+)\] image header reaches outside the captured data - "
    rb"skipping this part\.")
IMAGE_FORMAT = re.compile(
    rb"   \[component (\d+)\]\[part (\d+)\] format: 0x[0-9a-f]{8}, \d+x\d+"
    rb"(?: \(unsupported by display\)| \(no image lines\)"
    rb"| \(pixel data lies outside the captured data\))?")
TABLE_OUTSIDE = exact(b"   The component offset table reaches outside the captured data - "
                      b"skipping parse of all components.")
DESCRIPTOR_TOO_LARGE = re.compile(
    rb"ERROR: Received a GenDC container descriptor for block -?\d+, that claims to be larger "
    rb"\(\d+ bytes\) than the total amount of data captured \(\d+\)\.")
HEADER_OUTSIDE = re.compile(
    rb"ERROR: The GenDC container header \(\d+ bytes\) reaches outside the captured data "
    rb"\(-?\d+ bytes\)\.")


class Malformed(Exception):
    def __init__(self, why, line=None):
        super().__init__(why)
        self.line = line


def pointer(text):
    return 0 if text == b"(nil)" else int(text, 16)


def check_captured_line(line):
    match = CAPTURED.fullmatch(line)
    if not match:
        raise Malformed("malformed container line")
    start, end, size = pointer(match[1]), pointer(match[2]), int(match[3])
    if (end - start) % 2**64 != size % 2**64:
        raise Malformed("the two addresses do not lie the reported size apart")


class ReportGrammar:
    """Checks the indented lines of one report, which come after its first line."""

    def __init__(self, lines):
        self.lines = lines
        self.at = 0

    # Offsets count from the report's first line; by default the line not yet taken is at fault.
    def fail(self, why, offset=None):
        raise Malformed(why, self.at + 1 if offset is None else offset)

    def peek(self):
        return self.lines[self.at] if self.at < len(self.lines) else None

    def take(self, expected, what):
        line = self.peek()
        match = expected.fullmatch(line) if line is not None else None
        if not match:
            self.fail(f"expected the {what} line")
        self.at += 1
        return match

    def take_if(self, expected):
        line = self.peek()
        match = expected.fullmatch(line) if line is not None else None
        if match:
            self.at += 1
        return match

    def check(self):
        if self.take_if(DESCRIPTOR_TOO_LARGE) or self.take_if(HEADER_OUTSIDE):
            return self.end()
        self.take(SIGNATURE, "signature")
        self.take(CONTAINER_TYPE, "container type")
        if self.take_if(COUNT_OUTSIDE) or self.take_if(NO_COMPONENTS):
            return self.end()
        self.take_if(MAY_BE_INVALID)
        preliminary = bool(self.take_if(PRELIMINARY))
        if preliminary:
            self.take(PRELIMINARY_WORDS, "preliminary fields")
        if self.take_if(TABLE_OUTSIDE):
            return self.end()
        component = 0
        while self.peek() is not None:
            self.component(component, preliminary)
            component += 1
        if component == 0:
            self.fail("the report ends before its first component")

    def end(self):
        if self.peek() is not None:
            self.fail("unexpected line")

    def component(self, index, preliminary):
        outside = self.take_if(COMPONENT_OUTSIDE)
        if outside:
            return self.expect_index(outside[1], index)
        match = self.take(COMPONENT_TYPE, f"component {index} type")
        self.expect_index(match[1], index)
        self.expect_index(self.take(COMPONENT_IDS, f"component {index} ids")[1], index)
        if match[2]:
            return self.expect_index(self.take(COMPONENT_INVALID, "invalid component")[1], index)
        if self.take_if(PARTS_OUTSIDE):
            return
        part = 0
        while self.part_follows(index):
            self.part(index, part, preliminary)
            part += 1

    def part_follows(self, component):
        line = self.peek()
        return line is not None and line.startswith(b"   [component %d][part " % component)

    def part(self, component, index, preliminary):
        outside = self.take_if(PART_OUTSIDE)
        match = outside or self.take(PART_TYPE, f"part {index} type")
        self.expect_indices(match, component, index)
        if outside:
            return
        if preliminary:
            self.take(PRELIMINARY_PART, "preliminary part")
        elif match[3] == b"0x4200":
            image = self.take_if(IMAGE_OUTSIDE) or self.take(IMAGE_FORMAT, "image format")
            self.expect_indices(image, component, index)

    def expect_index(self, text, index):
        if int(text) != index:
            self.fail(f"index is not {index}", self.at)

    def expect_indices(self, match, component, part):
        if (int(match[1]), int(match[2])) != (component, part):
            self.fail(f"indices are not [component {component}][part {part}]", self.at)


class OutputCheck:
    def __init__(self):
        self.line_number = 0
        self.reports = 0
        self.statistics_lines = 0
        self.serial = None
        self.reference = None
        self.report = None
        self.report_line = 0
        self.statistics_pending = False
        self.failure = None

    def run(self, stream):
        try:
            self.preamble(stream)
            for line in stream:
                self.body_line(self.strip(line))
            self.finish_report()
            if self.statistics_pending:
                raise Malformed("the output ends with a statistics line instead of the report "
                                "that follows it")
            if self.reports == 0:
                raise Malformed("no container was reported")
        except Malformed as error:
            self.failure = f"output line {error.line or self.line_number}: {error}"
            self.drain(stream)

    def strip(self, line):
        self.line_number += 1
        if not line.endswith(b"\n"):
            raise Malformed("the output ends inside a line")
        return line[:-1]

    def preamble(self, stream):
        devices = {}
        previous = []
        for raw in stream:
            line = self.strip(raw)
            if line == PRESS_ENTER:
                if not self.initialised(previous):
                    raise Malformed(f"'{INITIALISING.decode()}' does not come right before it "
                                    "(or before a write-access warning right before it)")
                return
            listed = DEVICE_LINE.match(line)
            if listed:
                devices[listed[1]] = listed[2]
            chosen = CHOSEN.search(line)
            if chosen:
                self.serial = devices.get(chosen[1])
            previous = (previous + [line])[-2:]
        raise Malformed(f"'{PRESS_ENTER.decode()}' never came")

    # The two lines before "Press [ENTER] ...": the device was opened, perhaps without write access.
    @staticmethod
    def initialised(previous):
        if previous[-1:] == [INITIALISING]:
            return True
        return previous[:1] == [INITIALISING] and bool(NOT_WRITABLE.fullmatch(previous[-1]))

    def body_line(self, line):
        if self.report is not None and (line.startswith(b"   ") or
                                        (not self.report and line.startswith(b"ERROR: "))):
            self.report.append(line)
            return
        statistics = None
        if line.startswith(REPORT_START):
            check_captured_line(line)
        else:
            statistics = STATISTICS.fullmatch(line)
            if not statistics:
                raise Malformed(f"unexpected line '{line[:120].decode(errors='replace')}'")
        self.finish_report()
        if statistics:
            self.statistics_line(statistics[1])
        else:
            self.start_report()

    def statistics_line(self, serial):
        if self.serial is None:
            self.serial = serial
        if serial != self.serial:
            raise Malformed("statistics line of another camera")
        upcoming = self.reports + 1
        if self.statistics_pending:
            raise Malformed(f"a second statistics line before container {upcoming}")
        if upcoming % REQUESTS_PER_STATISTICS_LINE:
            raise Malformed(f"statistics line before container {upcoming}; one belongs only "
                            f"before every {REQUESTS_PER_STATISTICS_LINE}th")
        self.statistics_pending = True
        self.statistics_lines += 1

    # Called once the previous report is finished, so this one is number reports + 1.
    def start_report(self):
        number = self.reports + 1
        if number % REQUESTS_PER_STATISTICS_LINE == 0 and not self.statistics_pending:
            raise Malformed(f"container {number} has no statistics line right before it")
        self.statistics_pending = False
        self.report = []
        self.report_line = self.line_number

    def finish_report(self):
        if self.report is None:
            return
        report, self.report = self.report, None
        self.reports += 1
        if report == self.reference:
            return
        where = f"container {self.reports}"
        try:
            ReportGrammar(report).check()
        except Malformed as error:
            raise Malformed(f"{where}: {error}", self.report_line + error.line) from None
        if self.reference is None:
            self.reference = report
            return
        for offset, (line, expected) in enumerate(zip(report, self.reference), 1):
            if line != expected:
                raise Malformed(f"{where}: differs from the first container, which has "
                                f"'{expected.decode(errors='replace')}'", self.report_line + offset)
        raise Malformed(f"{where} has {len(report) + 1} lines, the first container "
                        f"{len(self.reference) + 1}", self.report_line)

    def drain(self, stream):
        for line in stream:
            if line.startswith(REPORT_START):
                self.reports += 1

    def figures(self):
        serial = self.serial.decode(errors="replace") if self.serial else "?"
        return {"reports": self.reports, "statistics_lines": self.statistics_lines,
                "serial": serial}


def check_output(arguments):
    check = OutputCheck()
    check.run(sys.stdin.buffer)
    return check.failure, check.figures()


def check_memory(arguments):
    samples = []
    for number, line in enumerate(sys.stdin, 1):
        fields = line.split()
        try:
            samples.append((float(fields[0]), int(fields[1])))
        except (IndexError, ValueError):
            return f"RSS sample line {number} is not 'seconds KiB'", {}
    baseline_end = arguments.warmup + arguments.baseline
    window = [rss for seconds, rss in samples if arguments.warmup <= seconds < baseline_end]
    later = [(seconds, rss) for seconds, rss in samples if seconds >= baseline_end]
    if not window or not later:
        return (f"{len(samples)} RSS samples leave none for the baseline window "
                f"({arguments.warmup:g}-{baseline_end:g} s) or after it"), {}
    baseline = max(window)
    last_third = later[-((len(later) + 2) // 3):]
    last_third_min = min(rss for _, rss in last_third)
    figures = {"rss_warmup_end_kib": window[0], "rss_baseline_kib": baseline,
               "rss_max_kib": max(window + [rss for _, rss in later]),
               "rss_last_third_min_kib": last_third_min,
               "rss_end_kib": samples[-1][1], "rss_samples": len(samples)}
    baseline_text = (f"the baseline {baseline} KiB (largest sample in "
                     f"{arguments.warmup:g}-{baseline_end:g} s)")
    for seconds, rss in later:
        if rss - baseline > arguments.tolerance:
            return (f"RSS grew to {rss} KiB at {seconds:.0f} s, {rss - baseline} KiB above "
                    f"{baseline_text}; tolerance {arguments.tolerance} KiB"), figures
    if last_third_min - baseline > arguments.trend:
        return (f"RSS stays up: from {last_third[0][0]:.0f} s on no sample is below "
                f"{last_third_min} KiB, {last_third_min - baseline} KiB above {baseline_text}; "
                f"trend limit {arguments.trend} KiB"), figures
    return None, figures


def main():
    parser = argparse.ArgumentParser(description="Checks of a varnholt soak run.")
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--summary", help="file for the key=value figures")
    checks = parser.add_subparsers(dest="check", required=True)
    checks.add_parser("output", parents=[common], help="varnholt's standard output on stdin")
    memory = checks.add_parser("memory", parents=[common], help="'seconds KiB' RSS on stdin")
    memory.add_argument("--warmup", type=float, required=True)
    memory.add_argument("--baseline", type=float, required=True)
    memory.add_argument("--tolerance", type=int, required=True)
    memory.add_argument("--trend", type=int, required=True)
    arguments = parser.parse_args()

    failure, figures = (check_output if arguments.check == "output" else check_memory)(arguments)
    if arguments.summary:
        with open(arguments.summary, "w") as summary:
            summary.writelines(f"{key}={value}\n" for key, value in figures.items())
    print(f"FAIL: {failure}" if failure else "PASS")
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
