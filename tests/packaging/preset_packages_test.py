#!/usr/bin/python3
"""Each script installs every package that the presets it builds need.

    preset_packages_test.py SOURCE_DIR SCRATCH_DIR PRESET

SCRATCH_DIR is made anew, and removed at the end.

For every command of COMMANDS that builds PRESET:
  - the packages it installs are what it asks apt-get for on a machine that
    has nothing installed (it runs with dpkg-query answering "not installed"
    and an apt-get that notes what it is asked for and stops the script);
  - PRESET is configured and built from nothing in SCRATCH_DIR under strace,
    and each file that cmake, the compilers and the linkers opened or ran
    must come from one of those packages, from a package they depend on, or
    from one every Debian system has (Essential, or of priority required, and
    git, with which the sources were cloned). A file of no package under
    /usr/local, /opt or a home folder is a fault as well: a fresh machine
    lacks it.
Some files are used when present and skipped when not (OPTIONAL): those, and
what only they need, are no fault. Also checks that COMMANDS names every
preset each script builds. Exits 1 with every fault found.
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys

SOURCE, SCRATCH, PRESET = sys.argv[1], sys.argv[2], sys.argv[3]

# Each command of ours that builds presets, with those presets.
COMMANDS = {
    "scripts/run.sh": ["linux-release"],
    "scripts/run.sh --windows": ["windows-dev"],
    "scripts/package.sh --linux": ["linux-release"],
    "scripts/package.sh --windows": ["windows-cross"],
    "scripts/screenshots.sh --linux": ["linux-release"],
    "scripts/screenshots.sh --windows": ["windows-dev"],
    "scripts/fuzz.sh": ["fuzz"],
    "scripts/test.sh": ["windows-dev", "linux-release", "linux-debug", "fuzz"],
}
# Used when present, skipped when absent: a program all of whose files are so,
# and files by their paths.
OPTIONAL_PROGRAMS = [
    # GoogleTest's configure looks for Python, for its own tests.
    re.compile(r"^/usr/bin/python3(\.\d+)?$"),
    # With clang, CMake takes LLVM's linker and archiver where they are
    # installed, binutils' otherwise.
    re.compile(r"^/usr/(bin|lib/llvm-\d+/bin)/(ld\.lld|llvm-ar|llvm-ranlib)(-\d+)?$"),
]
OPTIONAL_PATHS = [
    # The linker loads every plugin installed (LLVM's, with what it links).
    re.compile(r"^/usr/lib/bfd-plugins/"),
    # Translations of messages, and locale names.
    re.compile(r"^/usr/share/locale/"),
    # clang's driver reads the version of an installed CUDA toolkit.
    re.compile(r"^/usr/local/cuda"),
    # The dynamic linker's cache is made from every folder listed here.
    re.compile(r"^/etc/ld\.so\.conf\.d/"),
]
PLAIN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
LOCAL = ("/usr/local/", "/opt/", "/root/", "/home/", "/srv/")
faults = []


def check_table():
    """Every preset named in a script is listed for one of its commands."""
    presets = [p["name"] for p in json.load(open(os.path.join(SOURCE, "CMakePresets.json")))
               ["configurePresets"] if not p.get("hidden")]
    for script in sorted(glob.glob(os.path.join(SOURCE, "scripts", "*.sh"))):
        name = os.path.relpath(script, SOURCE)
        text = open(script, encoding="utf-8").read()
        named = set(re.findall(r"(?:\bconfigure|--preset|\bpackage)\s+([a-z][\w-]*)", text)) & set(presets)
        listed = {p for command, ps in COMMANDS.items() if command.split()[0] == name for p in ps}
        for preset in sorted(named - listed):
            faults.append(f"{name} names the preset {preset}, which COMMANDS does not list for it")


def installs(command):
    """The packages `command` asks apt-get for on a machine with nothing installed."""
    fake = os.path.join(SCRATCH, "fake-bin")
    record = os.path.join(SCRATCH, "apt-get-install")
    os.makedirs(fake, exist_ok=True)
    tools = {
        # Nothing is installed.
        "dpkg-query": "exit 1\n",
        # Root, so that the script calls apt-get itself.
        "id": '[ "$1" = -u ] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n',
        # Notes what it is to install, then stops the script.
        "apt-get": ('for a; do [ "$a" = install ] && { printf "%s\\n" "$@" >"$ZOR514_RECORD";'
                    ' exit 100; }; done\nexit 0\n'),
    }
    for tool, body in tools.items():
        path = os.path.join(fake, tool)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
    if os.path.exists(record):
        os.remove(record)
    home = os.path.join(SCRATCH, "home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": fake + ":" + PLAIN_PATH, "HOME": home, "TMPDIR": SCRATCH, "LANG": "C.UTF-8",
           "ZOR514_RECORD": record}
    # In a session of its own, ended whole however it ends: a script that got
    # past its apt-get (a stand-in it did not call) must not go on building
    # and testing beside this test.
    script = subprocess.Popen(["bash"] + command.split(), cwd=SOURCE, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        script.wait(timeout=120)
    except subprocess.TimeoutExpired:
        faults.append(f"{command} did not stop at its apt-get within 120 s")
    finally:
        try:
            os.killpg(script.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        script.wait()
    if not os.path.exists(record):
        faults.append(f"{command} asks apt-get to install nothing")
        return set()
    words = open(record, encoding="utf-8").read().split()
    return {w.split("=")[0] for w in words[words.index("install") + 1:] if not w.startswith("-")}


def installed():
    """The installed packages: name -> fields of /var/lib/dpkg/status."""
    packages = {}
    for stanza in open("/var/lib/dpkg/status", encoding="utf-8").read().split("\n\n"):
        fields, key = {}, None
        for line in stanza.split("\n"):
            if line.startswith((" ", "\t")) and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields.get("Status") == "install ok installed":
            packages[fields["Package"]] = fields
    return packages


PACKAGES = installed()
PROVIDERS = {}
for _name, _fields in PACKAGES.items():
    for _virtual in _fields.get("Provides", "").split(","):
        if _virtual.strip():
            PROVIDERS.setdefault(_virtual.split()[0].strip(), []).append(_name)


def resolve(alternatives):
    """The installed package that satisfies `a | b (>= 1) | ...`, as apt picks it."""
    for alternative in alternatives.split("|"):
        name = alternative.split()[0].split(":")[0] if alternative.strip() else ""
        if name in PACKAGES:
            return name
        if name in PROVIDERS:
            return PROVIDERS[name][0]
    return None


def closure(names):
    """`names` with everything they depend on, as installed here."""
    seen, todo = set(), [n for n in names if n in PACKAGES]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        fields = PACKAGES[name]
        for relation in ("Pre-Depends", "Depends"):
            for group in fields.get(relation, "").split(","):
                found = resolve(group) if group.strip() else None
                if found and found not in seen:
                    todo.append(found)
    return seen


def owners():
    """Each path that a package ships -> the packages shipping it."""
    owned = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[:-len(".list")].split(":")[0]
        for line in open(listing, encoding="utf-8", errors="replace"):
            owned.setdefault(line.rstrip("\n"), set()).add(package)
    return owned


def aliases(path):
    """The names a file may be shipped under: as opened, resolved, and across the /usr merge."""
    names = set()
    for name in {os.path.normpath(path), os.path.realpath(path)}:
        names.add(name)
        match = re.match(r"^/usr(/(?:bin|sbin|lib|lib32|lib64|libx32)/.*)$", name)
        if match:
            names.add(match.group(1))
        elif re.match(r"^/(?:bin|sbin|lib|lib32|lib64|libx32)/", name):
            names.add("/usr" + name)
    return names


TRACED = re.compile(r'^(\d+)\s+(\w+)\((?:AT_FDCWD, )?"((?:[^"\\]|\\.)*)"')


def opened(preset):
    """Every file that configuring and building `preset` from nothing opened or
    ran: path -> whether it is optional (the trace also shows where they looked
    for files, which uses nothing)."""
    build = os.path.join(SCRATCH, "build-" + preset)
    shutil.rmtree(build, ignore_errors=True)
    home = os.path.join(SCRATCH, "home")
    os.makedirs(home, exist_ok=True)
    # The build lists the tests by running them; LeakSanitizer cannot work
    # under strace.
    env = {"PATH": PLAIN_PATH, "HOME": home, "TMPDIR": SCRATCH, "LANG": "C.UTF-8",
           "ASAN_OPTIONS": "detect_leaks=0"}
    log = os.path.join(SCRATCH, "strace-" + preset + ".log")
    jobs = str(max(2, (os.cpu_count() or 2) // 3))
    paths = {}
    for step in (["cmake", "--preset", preset, "-B", build], ["cmake", "--build", build, "-j", jobs]):
        done = subprocess.run(["strace", "-f", "-qq", "-z", "-s", "4096", "-e", "trace=%file,execve",
                               "-o", log] + step, cwd=SOURCE, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            faults.append(f"{' '.join(step)} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
        optional_pids = set()
        for line in open(log, encoding="utf-8", errors="replace"):
            match = TRACED.match(line)
            if not match or not match.group(3).startswith("/"):
                continue
            pid, call, path = match.groups()
            # A look for a file is no use of it (compilers look in many
            # places); what uses a file opens or runs it.
            if call not in ("open", "openat", "openat2", "execve"):
                continue
            path = os.path.normpath(path)
            if call == "execve":
                if any(p.match(path) for p in OPTIONAL_PROGRAMS):
                    optional_pids.add(pid)
                else:
                    optional_pids.discard(pid)
            optional = pid in optional_pids or any(p.match(path) for p in OPTIONAL_PATHS)
            paths[path] = paths.get(path, True) and optional
    return paths


def main():
    check_table()
    owned = owners()
    base = closure([n for n, f in PACKAGES.items()
                    if f.get("Essential") == "yes" or f.get("Priority") == "required"] + ["git"])
    commands = [c for c, presets in COMMANDS.items() if PRESET in presets]
    lists = {c: installs(c) for c in commands}
    used, optional_owners, strays = {}, set(), []
    ours = (os.path.realpath(SOURCE) + "/", os.path.realpath(SCRATCH) + "/")
    for path, optional in sorted(opened(PRESET).items()):
        if path.startswith(ours + ("/proc/",)) or os.path.realpath(path).startswith(ours):
            continue
        if not os.path.isfile(path):
            continue
        found = set().union(*(owned.get(name, set()) for name in aliases(path)))
        if optional:
            optional_owners |= found
            continue
        for package in found:
            used.setdefault(package, path)
        if not found and any(n.startswith(LOCAL) for n in aliases(path)):
            strays.append(path)
    # What only optional files need (the libraries of a linker plugin).
    only_optional = closure(optional_owners)
    for package in only_optional - closure(set(used) - only_optional):
        used.pop(package, None)
    for path in strays:
        faults.append(f"building {PRESET} uses {path}, which no package gives")
    for command, packages in lists.items():
        have = closure(packages) | base
        for package in sorted(set(used) - have):
            # A file shipped by two packages needs only one of them.
            path = used[package]
            if any(other in have for name in aliases(path) for other in owned.get(name, ())):
                continue
            faults.append(f"{command}: building {PRESET} uses {path} of the package {package},"
                          " which it does not install")
        print(f"{command}: installs {len(packages)} packages ({len(have)} with what they"
              f" depend on and a fresh Debian has); building {PRESET} used {len(used)} packages")
    for fault in faults:
        print("FAIL:", fault, file=sys.stderr)
    print(f"{len(commands)} commands checked for {PRESET}, {len(faults)} faults")
    return 1 if faults else 0


shutil.rmtree(SCRATCH, ignore_errors=True)
os.makedirs(SCRATCH)
try:
    code = main()
finally:
    shutil.rmtree(SCRATCH, ignore_errors=True)
sys.exit(code)
