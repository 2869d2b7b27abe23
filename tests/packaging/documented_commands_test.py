#!/usr/bin/python3
"""The commands the README and docs/ show can run as written on a fresh machine.

    documented_commands_test.py SOURCE_DIR BUILD_DIR

For every command in their shell blocks (```sh fences, and blocks indented by
four spaces in docs/), simple command by simple command (after &&, ||, |, ;,
parentheses and `sh -c`, past variable settings and sudo):
  - a script of the sources (scripts/run.sh, bash bench/sizes.sh) is in git,
    and one run by its path is executable there and here;
  - a program (cmake, cpack, xargs ...) comes from a package that our scripts
    install (scripts/lib/deps.sh) or that every Debian system has (Essential,
    or of priority required);
  - a target named with --target for the linux-debug preset is one of that
    build's (BUILD_DIR).
Every script a text names in code (`scripts/package.sh`, outside scripts/lib/)
is executable, and every command script under scripts/ installs what it needs
(it calls ensure_packages of scripts/lib/deps.sh). Prints each command it
checked; exits 1 with every fault found.
"""
import os
import re
import shlex
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
TEXTS = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(SOURCE, "docs"))
    if name.endswith(".md"))
BUILTINS = {"cd", "export", "source", ".", "set", "echo", "true"}
faults = []


def run(*argv):
    return subprocess.run(argv, cwd=SOURCE, capture_output=True, text=True).stdout


def git_modes():
    modes = {}
    for line in run("git", "ls-files", "-s").splitlines():
        meta, path = line.split("\t", 1)
        modes[path] = meta.split()[0]
    return modes


def our_packages():
    script = ('source scripts/lib/deps.sh; for a in $(compgen -A arrayvar | grep "_PACKAGES$");'
              ' do declare -n l=$a; printf "%s\\n" "${l[@]}"; done')
    return set(run("bash", "-c", script).split())


def present_everywhere(package):
    fields = run("dpkg-query", "-W", "-f=${Essential} ${Priority}", package).split()
    return "yes" in fields or "required" in fields


def owner(program):
    path = run("bash", "-c", 'command -v -- "$1"', "_", program).strip()
    if not path:
        return None
    candidates = [path, os.path.realpath(path)]
    for base in ("/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"):
        candidates.append(base + os.path.basename(path))
    for candidate in candidates:
        found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        for line in found.stdout.splitlines() if found.returncode == 0 else []:
            if not line.startswith("diversion "):
                return line.split(":", 1)[0].split(",")[0].strip()
    return None


def blocks(text):
    """(line number, command line) for each command of the text's shell blocks."""
    lines = open(os.path.join(SOURCE, text), encoding="utf-8").read().split("\n")
    commands, fence, pending = [], None, None
    # An indented code block starts after a blank line that follows a
    # paragraph (not a list, whose items go on with indented lines) and lasts
    # while its lines stay indented.
    in_code, last_text = False, ""
    for number, line in enumerate(lines, 1):
        if fence is None and re.match(r"^```(sh|bash)\s*$", line):
            fence = "```"
            continue
        if fence and line.startswith("```"):
            fence = None
            continue
        starts_code = (not in_code and number > 1 and not lines[number - 2].strip()
                       and not re.match(r"^(\s|[-*+] |\d+\. )", last_text))
        in_code = (line.startswith("    ") and (in_code or starts_code)) or (in_code and not line.strip())
        if line.strip() and not line.startswith("    "):
            last_text = line
        elif line.strip() and not in_code:
            last_text = line
        indented = (text != "README.md" and in_code and line.startswith("    ")
                    and not line.startswith("     |"))
        if fence or indented or pending:
            body = line[4:] if indented and not fence else line
            if pending:
                start, joined = pending
                body = joined + "\n" + body
            else:
                start = number
            if body.endswith("\\"):
                pending = (start, body[:-1])
                continue
            pending = None
            if body.strip():
                commands.append((start, body))
    return commands


def simple_commands(line):
    lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    current, result = [], []
    for token in lexer:
        if token in ("&&", "||", "|", ";", "(", ")", "&"):
            if current:
                result.append(current)
            current = []
        else:
            current.append(token)
    if current:
        result.append(current)
    expanded = []
    for words in result:
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            words = words[1:]
        if words and words[0] == "sudo":
            words = words[1:]
        if words and words[0] == "unshare":
            expanded.append(["unshare"])
            words = words[1:]
            while words and words[0].startswith("-"):
                words = words[1:]
        if len(words) >= 3 and words[0] in ("sh", "bash") and words[1] == "-c":
            expanded.append([words[0]])
            expanded.extend(simple_commands(words[2]))
            continue
        if words:
            expanded.append(words)
    return expanded


def targets():
    listing = subprocess.run(["ninja", "-C", BUILD, "-t", "targets", "all"],
                             capture_output=True, text=True).stdout
    return {line.split(":", 1)[0] for line in listing.splitlines()}


modes = git_modes()
packages = our_packages()
build_targets = None
checked = 0


def check_script(where, path, run_by_path):
    if path not in modes:
        faults.append(f"{where}: {path} is not in git")
    elif run_by_path and (modes[path] != "100755" or
                          not os.access(os.path.join(SOURCE, path), os.X_OK)):
        faults.append(f"{where}: {path} is run by its path but is not executable "
                      f"(git mode {modes[path]})")


for text in TEXTS:
    for number, line in blocks(text):
        where = f"{text}:{number}"
        for words in simple_commands(line):
            checked += 1
            print(f"{where}: {' '.join(words)}")
            word = words[0]
            if word in BUILTINS:
                continue
            if word in ("bash", "sh") and len(words) > 1 and not words[1].startswith("-"):
                check_script(where, os.path.normpath(words[1]), False)
                continue
            if "/" in word:
                path = os.path.normpath(word)
                if not path.startswith("build" + os.sep) and not os.path.isabs(path):
                    check_script(where, path, True)
                continue
            package = owner(word)
            if package is None:
                faults.append(f"{where}: no package on this machine gives `{word}`")
            elif package not in packages and not present_everywhere(package):
                faults.append(f"{where}: `{word}` comes from {package}, which no script of "
                              "ours installs and a fresh Debian does not have")
            if word == "cmake" and "--target" in words and "linux-debug" in words:
                build_targets = build_targets if build_targets is not None else targets()
                target = words[words.index("--target") + 1]
                if target not in build_targets:
                    faults.append(f"{where}: the linux-debug build has no target {target}")

    # Scripts named in code anywhere in the text.
    content = open(os.path.join(SOURCE, text), encoding="utf-8").read()
    for path in sorted(set(re.findall(r"`((?:scripts|bench)/[\w./-]+\.sh)[` ]", content))):
        if "/lib/" not in path:
            check_script(text, path, True)

# Each command script installs what it needs.
for name in sorted(os.listdir(os.path.join(SOURCE, "scripts"))):
    path = os.path.join("scripts", name)
    if name.endswith(".sh") and os.path.isfile(os.path.join(SOURCE, path)):
        body = open(os.path.join(SOURCE, path), encoding="utf-8").read()
        if "scripts/lib/deps.sh" not in body or "ensure_packages" not in body:
            faults.append(f"{path} does not install what it needs (ensure_packages)")

for fault in faults:
    print("FAIL:", fault, file=sys.stderr)
print(f"{checked} documented commands checked, {len(faults)} faults")
sys.exit(1 if faults else 0)
