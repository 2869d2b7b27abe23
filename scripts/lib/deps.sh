# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by scripts/run.sh, scripts/test.sh, scripts/package.sh and scripts/screenshots.sh.

# One list per need. packaging.PresetPackages configures and builds each
# preset with strace and checks that the packages of every file it opened
# come with the lists the scripts install for it.
#
# To build and run the Linux program (the linux-release preset).
RUN_PACKAGES=(cmake ninja-build g++ pkg-config libgtk-3-dev)
# To show it on a machine without a display.
HEADLESS_PACKAGES=(xvfb xauth openbox xdotool wmctrl x11-utils imagemagick)
# To cross-build the Windows program (the windows-cross preset).
MINGW_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
# To cross-build it with the Wine tests' driver, the Win32 tests and the
# start-up baselines (the windows-dev preset): the Win32 tests build
# GoogleTest from Debian's sources (/usr/src/googletest).
WINDOWS_DEV_PACKAGES=("${MINGW_PACKAGES[@]}" googletest)
# To cross-build it that way and run it under Wine.
WINDOWS_PACKAGES=("${WINDOWS_DEV_PACKAGES[@]}" wine wine64 fonts-wine)
# To make the .deb: CPack reads the program with `file`, dpkg-shlibdeps (in
# dpkg-dev) finds the packages of the libraries it links.
DEB_PACKAGES=(dpkg-dev file)
# To count what a start costs (bench/startup_profile.sh).
PROFILE_PACKAGES=(valgrind)
# To build the benchmarks (the bench preset; the linux-debug one builds them too).
BENCH_PACKAGES=(libbenchmark-dev libinih-dev gnuplot-nox)
# To check the formatting (scripts/check-format.sh), run clang-tidy
# (scripts/tidy.sh) and build and run the fuzzers (scripts/fuzz.sh).
FORMAT_PACKAGES=(clang-format)
TIDY_PACKAGES=(clang-tidy python3)
# Configuring the fuzz preset configures the project, with what the Linux
# program's build finds (pkg-config, GTK's and X11's headers).
FUZZ_PACKAGES=("${RUN_PACKAGES[@]}" clang libclang-rt-14-dev)
# To load the machine while the suite runs (scripts/test-under-load.sh).
LOAD_PACKAGES=(stress-ng)
# To build and run every test, the fuzzer and the benchmarks.
TEST_PACKAGES=("${RUN_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
  "${BENCH_PACKAGES[@]}" "${FORMAT_PACKAGES[@]}" "${TIDY_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  # valgrind: the docs' instruction counts, whose commands packaging.DocumentedCommands checks.
  "${PROFILE_PACKAGES[@]}"
  # strace: what each preset's build opens (packaging.PresetPackages).
  strace
  # The Wayland compositors of GNOME and KDE, run headless with XWayland,
  # under which the GTK tests place windows too.
  mutter kwin-wayland xwayland
  googletest libgtest-dev libgmock-dev desktop-file-utils util-linux
  # The stacks of a program a test finds stuck (support/witness.h).
  gdb
  # What a screen reader reads through (a private session bus with AT-SPI,
  # queried from Python), and a desktop's text-scaling setting.
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 xsettingsd
  # The packaging tests: .deb dependencies and checks, AppStream, the SVG icon, ZIP listing, gio.
  "${DEB_PACKAGES[@]}" lintian appstream librsvg2-bin unzip libglib2.0-bin)

# ensure_packages PKG...: installs those not installed yet, with apt-get as root
# or through sudo; otherwise prints the one command to run and fails. A
# package whose triggers are still pending (another apt is at work) counts as
# installed; apt-get waits for another apt's lock (DPKG_LOCK_SECONDS, 10
# minutes by default) instead of failing at once. apt-get, dpkg-query, id
# and sudo are in /usr/bin, on every user's PATH, and are called by name (a
# test puts stand-ins of its own in front of them).
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -Eqx 'install ok (installed|triggers-pending|triggers-awaited)' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "Please install them first:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
      return 1
    fi
  fi
  local seconds=${DPKG_LOCK_SECONDS:-600} out
  local lock=(-o "DPkg::Lock::Timeout=$seconds")
  # The package lists have a lock of their own, which that option does not
  # cover: while another apt holds it, the update is tried again until the
  # same deadline.
  local deadline=$((SECONDS + seconds))
  until out=$("${sudo[@]}" apt-get "${lock[@]}" update -q 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    echo "Another apt holds the package lists; waiting for it"
    sleep 5
  done
  printf '%s\n' "$out"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -q \
    --no-install-recommends "${missing[@]}"
}
