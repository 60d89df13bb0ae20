#!/usr/bin/env python3
"""What a CTest run of GoogleTest programs left unsaid, case by case.

CTest runs each test suite's cases in one process (cmake/LumivaneTestGroups.cmake)
and names only the process: which cases failed, which case was running when
the process crashed or reached its time limit, and which cases never ran
after it, are in the outputs. This reads them from CTest's JUnit report
(--output-junit, which holds every test's output) and CTest's own console
log, with each test's cases from the build's list of tests, and prints:

  - each failed test with its kind (Failed, SEGFAULT, Timeout...), the cases
    that failed, the case it ended in and the cases not run after it, or
    that it failed at its end after its last case, and a sanitizer's summary;
  - the disabled cases, which CTest lists but does not run;
  - the cases that skipped, with the reason each gave.

scripts/test.sh prints it after each build's tests and again at the end.
"""
import argparse
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

RUN = re.compile(r"^\[ RUN      \] ([^\s,]+)")
# A case's name has a dot; GoogleTest's own counts ("1 test, listed below") none.
ENDED = re.compile(r"^\[ *(OK|FAILED|SKIPPED) *\] ([^\s,]*\.[^\s,]*)")
SKIPPED_AT = re.compile(r"^.+:\d+: Skipped$")
RAN = re.compile(r"^\[==========\] \d+ tests? from \d+ test suites? ran")
SANITIZER = re.compile(r"^SUMMARY: \w+Sanitizer: .*")
FAILED_LIST = re.compile(r"^\s*\d+ - (.+) \(([^()]+)\)\s*$")


def listed_cases(build):
    """Each test's cases in the order its program runs them, and whether
    CTest disables it, from `ctest --show-only=json-v1`."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    cases = {}
    for test in json.loads(listing).get("tests", []):
        filters = [argument[len("--gtest_filter="):] for argument in test.get("command", [])
                   if argument.startswith("--gtest_filter=")]
        cases[test["name"]] = filters[-1].split(":") if filters else []
    return cases


def failure_kinds(logs):
    """The tests CTest named in "The following tests FAILED:", with its kind."""
    kinds = {}
    for path in logs:
        listing = False
        with open(path, encoding="utf-8", errors="replace") as log:
            for line in log:
                if line.startswith("The following tests FAILED:"):
                    listing = True
                    continue
                match = FAILED_LIST.match(line) if listing else None
                if match:
                    kinds[match.group(1)] = match.group(2)
                else:
                    listing = False
    return kinds


def outputs(junits):
    """Each test's status and output from the JUnit reports."""
    tests = {}
    for path in junits:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            out = case.find("system-out")
            tests[case.get("name")] = (case.get("status"), out.text if out is not None and out.text else "")
    return tests


def read_cases(output):
    """The cases started, those that ended with their results, whether the
    program got to its own end, a sanitizer's summary, and the reasons of
    the skips."""
    started, ended, skipped = [], {}, {}
    ran_to_end = False
    sanitizer = ""
    reason = None
    for line in output.splitlines():
        match = RUN.match(line)
        if match:
            started.append(match.group(1))
            reason = None
            continue
        match = ENDED.match(line)
        if match:
            result, name = match.groups()
            if name not in ended:
                ended[name] = result
                if result == "SKIPPED":
                    skipped[name] = reason or ""
            continue
        if SKIPPED_AT.match(line):
            reason = ""
        elif reason == "" and line.strip():
            reason = line.strip()
        if RAN.match(line):
            ran_to_end = True
        elif not sanitizer and SANITIZER.match(line):
            sanitizer = line.strip()
    return started, ended, ran_to_end, sanitizer, skipped


def counted(count, noun):
    return f"{count} {noun}" + ("" if count == 1 else "s")


def shortened(names, most=12):
    if len(names) <= most:
        return ", ".join(names)
    return ", ".join(names[:most]) + f" and {len(names) - most} more"


def failure_line(name, kind, cases, output):
    started, ended, ran_to_end, sanitizer, _ = read_cases(output)
    parts = []
    failed = [case for case, result in ended.items() if result == "FAILED"]
    if failed:
        parts.append("failed: " + shortened(failed))
    if ran_to_end:
        if not failed:
            parts.append("every case ended; the program failed at its end")
    elif started:
        # The last case started is in the output's last lines, which stay
        # when CTest leaves out the middle of a long one.
        last = started[-1]
        parts.append(("ended after " if last in ended else "ended during ") + last)
        after = cases[cases.index(last) + 1:] if last in cases else []
        if after:
            parts.append(f"not run: {shortened(after)} ({counted(len(after), 'case')})")
    elif cases:
        parts.append(f"ended before its first case; not run: {shortened(cases)} ({counted(len(cases), 'case')})")
    if sanitizer:
        parts.append(sanitizer)
    text = f"  {name} ({kind})"
    return text + (": " + "; ".join(parts) if parts else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder CTest ran in")
    parser.add_argument("--label", required=True, help="the run's name in the report")
    parser.add_argument("--log", action="append", default=[], help="CTest's console output")
    parser.add_argument("--junit", action="append", default=[], help="CTest's JUnit report")
    arguments = parser.parse_args()

    cases = listed_cases(arguments.build)
    kinds = failure_kinds(arguments.log)
    tests = outputs(arguments.junit)

    if kinds:
        print(f"== {arguments.label}: {counted(len(kinds), 'test')} failed")
        for name, kind in kinds.items():
            if name in tests:
                print(failure_line(name, kind, cases.get(name, []), tests[name][1]))
            else:
                print(f"  {name} ({kind}): no output of it in the JUnit report")
    disabled = sorted(name for name, (status, _) in tests.items() if status == "disabled")
    if disabled:
        print(f"== {arguments.label}: {counted(len(disabled), 'disabled case')}, not run")
        for name in disabled:
            print(f"  {name}")
    skipped = {}
    for name, (_, output) in tests.items():
        for case, reason in read_cases(output)[4].items():
            # A test of its own name or its suite's needs no mention; one
            # under a prefix (another OpenGL version) does.
            where = "" if name in (case, case.split(".")[0]) else f" (in {name})"
            skipped[case + where] = reason
    if skipped:
        print(f"== {arguments.label}: {counted(len(skipped), 'case')} skipped")
        for name in sorted(skipped):
            print(f"  {name}" + (f": {skipped[name]}" if skipped[name] else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
