#!/usr/bin/python3
"""Which of a program's own calls made its wineserver requests.

    requests_per_call.py TRACE NAME

TRACE holds, in the order they happened, a wineserver's log of every request
(`wineserver -d1`) and the relay trace (`WINEDEBUG=+relay`) of the start-up
driver and the program it started, both written to the one file. From the
driver's mark (its create_event "zor514-close-requested") on, the requests of
the program's thread (the thread the driver's next get_window_info names) are
put down to the innermost call that the program's own image (loaded at
0x140000000, where MinGW-w64 puts an exe) made into a DLL and that had not
returned yet: a CreateFileW of the program's counts with its create_file; a
DestroyWindow counts with all that the window's teardown asks. Prints NAME,
the total, then one line per call, most requests first, with the requests by
name.
"""
import collections
import re
import sys

IMAGE = range(0x140000000, 0x150000000)
MARK = re.compile(r'^[0-9a-f]+: create_event\(.*zor514-close-requested')
WINDOW_INFO = re.compile(r'^[0-9a-f]+: get_window_info\(\) = 0 .*tid=([0-9a-f]+)')
CALL = re.compile(r'^([0-9a-f]+):Call ([\w.]+)\(.*\) ret=([0-9a-f]+)$')
RETURN = re.compile(r'^([0-9a-f]+):Ret  ([\w.]+)\(\)')
REPLY = re.compile(r'^[0-9a-f]+: [a-z_]+\(\) = ')
REQUEST = re.compile(r'^([0-9a-f]+): ([a-z_]+)\(')


def main(trace, name):
    with open(trace, errors='replace') as f:
        lines = f.read().split('\n')
    marks = [i for i, line in enumerate(lines) if MARK.match(line)]
    if not marks:
        sys.exit(f'{name}: no close in {trace}')
    thread = None
    calls = []  # (function, made by the program's image), innermost last
    by_call = collections.defaultdict(collections.Counter)
    for line in lines[marks[-1]:]:
        if thread is None:
            found = WINDOW_INFO.match(line)
            if found:
                thread = found.group(1)
            continue
        call = CALL.match(line)
        if call and call.group(1) == thread:
            calls.append((call.group(2), int(call.group(3), 16) in IMAGE))
            continue
        ret = RETURN.match(line)
        if ret and ret.group(1) == thread:
            while calls and calls[-1][0] != ret.group(2):
                calls.pop()
            if calls:
                calls.pop()
            continue
        request = REQUEST.match(line)
        if request and not REPLY.match(line) and request.group(1) == thread:
            owner = next((f for f, ours in reversed(calls) if ours), '(in no call of the program)')
            by_call[owner][request.group(2)] += 1
    total = sum(sum(c.values()) for c in by_call.values())
    print(f'{name}: {total} requests')
    for owner, requests in sorted(by_call.items(), key=lambda kv: -sum(kv[1].values())):
        listed = ', '.join(f'{r} {n}' for r, n in requests.most_common())
        print(f'  {sum(requests.values()):4d} {owner}: {listed}')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
