"""The tests a ctest run did not run, each with its reason, one a line.

    python3 skipped_tests.py CTEST_OUTPUT_LOG LAST_TEST_LOG

The names come from ctest's own list ("The following tests did not run:",
each "(Skipped)", "(Not Run)" or "(Disabled)"); the reason from the test's
output in Testing/Temporary/LastTest.log: what GoogleTest printed after
"Skipped", or else the last line the test printed.
"""
import re
import sys


def did_not_run(ctest_output):
    names = []
    listing = False
    for line in ctest_output.splitlines():
        if line.startswith("The following tests did not run:"):
            listing = True
            continue
        if listing:
            match = re.match(r"\s+\d+ - (\S+) \((.+)\)$", line)
            if not match:
                listing = False
                continue
            names.append((match.group(1), match.group(2)))
    return names


def outputs(last_test_log):
    """Each test's output, by name."""
    found = {}
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", last_test_log):
        head = re.match(r"\d+/\d+ Testing: (\S+)", block)
        body = re.search(r"\nOutput:\n-+\n(.*?)<end of output>", block, re.S)
        if head and body:
            found[head.group(1)] = body.group(1)
    return found


def reason(output):
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                if following:
                    said.append(following)
            return " ".join(said) or "skipped, without a reason"
    said = [line for line in lines if line]
    return said[-1] if said else "no output"


def main():
    ctest_output = open(sys.argv[1], errors="replace").read()
    try:
        last = open(sys.argv[2], errors="replace").read()
    except OSError:
        last = ""
    found = outputs(last)
    for name, state in did_not_run(ctest_output):
        why = reason(found[name]) if name in found else state
        print(f"  {name} ({state}): {why}")


main()
