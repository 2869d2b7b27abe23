#!/usr/bin/env bash
# `cpack` in the Windows build makes ZOR514-<version>-win64.zip holding
# ZOR514.exe, README.txt and LICENSE.txt (Windows text, the readme's heading
# underlined to its length); the exe's VERSIONINFO carries that version, the
# company and the copyright line of LICENSE; its manifest names the Windows
# versions from Vista to 11 and no DPI awareness; its PE header has no time
# stamp and the Terminal Server flag; it is hardened (ASLR with high-entropy
# addresses, DEP, the stack protector's and fortified functions' checks
# linked in) and imports only the DLLs its window and files need (none for
# the hardening); and made twice with the same
# SOURCE_DATE_EPOCH the ZIP is the same bytes, every file of that time.
#   windows_zip_test.sh SOURCE_DIR WINDOWS_BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3
source "$source_dir/tests/packaging/lib.sh"

scratch_dir scratch zip
export SOURCE_DATE_EPOCH=1797724800 # 2026-12-20 00:00 UTC
cpack --config "$build/CPackConfig.cmake" -B "$scratch/first" >/dev/null
zip="$scratch/first/ZOR514-$version-win64.zip"
[ -f "$zip" ] || fail "no $(basename "$zip") (made: $(ls "$scratch/first"))"
mkdir "$scratch/x"
(cd "$scratch/x" && cmake -E tar xf "$zip")
top="$scratch/x/ZOR514-$version-win64"
[ "$(cd "$top" && ls | sort | tr '\n' ' ')" = "LICENSE.txt README.txt ZOR514.exe " ] ||
  fail "the ZIP holds: $(cd "$top" && ls)"
exe="$top/ZOR514.exe"
[ "$(head -c 2 "$exe")" = MZ ] || fail "ZOR514.exe is not a Windows executable"

# The two texts: CR LF line ends (Notepad of older Windows shows nothing else).
for text in README.txt LICENSE.txt; do
  [ "$(tr -cd '\n' <"$top/$text" | wc -c)" = "$(tr -cd '\r' <"$top/$text" | wc -c)" ] ||
    fail "$text does not end every line with CR LF"
done
[ "$(tr -d '\r' <"$top/LICENSE.txt")" = "$(cat "$source_dir/LICENSE")" ] || fail "LICENSE.txt is not LICENSE"
heading=$(sed -n '1s/\r$//p' "$top/README.txt")
underline=$(sed -n '2s/\r$//p' "$top/README.txt")
[ "$heading" = "ZOR514 $version" ] || fail "README.txt is headed '$heading'"
[ "$underline" = "$(printf '%*s' ${#heading} '' | tr ' ' '=')" ] ||
  fail "README.txt's heading underline '$underline' is not as long as '$heading'"
# Every other heading (a line followed by a line of dashes) is underlined to its length.
awk '/^-+\r?$/ { gsub(/\r/, ""); if (length($0) != length(prev)) { print prev; exit 1 } }
     { prev = $0; gsub(/\r/, "", prev) }' "$top/README.txt" >"$scratch/bad" ||
  fail "README.txt: the underline of '$(cat "$scratch/bad")' is not as long as it"

# The resources, as the Windows resource compiler reads them back from the exe.
windres=${WINDRES:-x86_64-w64-mingw32-windres}
"$windres" -i "$exe" -O rc -o "$scratch/resources.rc" || fail "windres cannot read the resources of ZOR514.exe"
value() { sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"$/\1/p" "$scratch/resources.rc"; }
[ "$(value FileVersion)" = "$version" ] || fail "FileVersion '$(value FileVersion)', not $version"
[ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion '$(value ProductVersion)'"
grep -q "^ *FILEVERSION ${version//./, }, 0$" "$scratch/resources.rc" || fail "the fixed file version is not $version"
[ "$(value CompanyName)" = "ZOR514 contributors" ] || fail "CompanyName '$(value CompanyName)'"
copyright=$(grep -m1 '^Copyright ' "$source_dir/LICENSE")
[ "$(value LegalCopyright)" = "$copyright" ] ||
  fail "LegalCopyright '$(value LegalCopyright)', not LICENSE's '$copyright'"

manifest=$(sed -n '/RT_MANIFEST/,/^END/p' "$scratch/resources.rc")
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
  4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
  8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "supportedOS Id=\"\"{$os}\"\"" <<<"$manifest" || fail "the manifest lacks supportedOS {$os}"
done
grep -qi 'dpiAware' <<<"$manifest" && fail "the manifest declares DPI awareness"
grep -q 'level=""asInvoker"" uiAccess=""false""' <<<"$manifest" || fail "the manifest lost asInvoker"

# PE header: the COFF time stamp 4 bytes after "PE\0\0", DllCharacteristics
# 70 bytes into the optional header (which starts 24 bytes after "PE\0\0").
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
[ "$(head -c $((pe + 4)) "$exe" | tail -c 4 | od -An -c | tr -d ' ')" = 'PE\0\0' ] || fail "no PE header"
[ "$(od -An -tu4 -j $((pe + 8)) -N4 "$exe" | tr -d ' ')" = 0 ] || fail "the PE header has a time stamp"
flags=$(od -An -tu2 -j $((pe + 24 + 70)) -N2 "$exe" | tr -d ' ')
((flags & 0x8000)) || fail "ZOR514.exe is not marked Terminal Server aware"
# Hardening: relocatable anywhere with 64-bit addresses (ASLR), data not executable (DEP).
((flags & 0x0040)) || fail "ZOR514.exe is not marked DYNAMIC_BASE (ASLR)"
((flags & 0x0020)) || fail "ZOR514.exe is not marked HIGH_ENTROPY_VA"
((flags & 0x0100)) || fail "ZOR514.exe is not marked NX_COMPAT (DEP)"
# The stack protector and the fortified functions are compiled in: their
# failure handlers, which only calls from checked code pull in, are linked.
grep -qa 'stack smashing detected' "$exe" || fail "ZOR514.exe has no stack protector"
grep -qa 'buffer overflow detected' "$exe" || fail "ZOR514.exe has no fortified functions"
# It imports the DLLs its window and its files need, and nothing for the
# hardening: the stack guard is drawn without the CryptoAPI (ADVAPI32.dll).
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
[ "$imports" = "COMCTL32.dll GDI32.dll KERNEL32.dll msvcrt.dll ntdll.dll USER32.dll " ] ||
  fail "ZOR514.exe imports $imports"

# The times of the files are SOURCE_DATE_EPOCH's; a second package is the same bytes.
zipinfo -T "$zip" | awk '/^[-d]/ && $7 !~ /^20261220\.0000/ { bad = 1; print } END { exit bad }' ||
  fail "ZIP entries are not dated SOURCE_DATE_EPOCH"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/second" >/dev/null
cmp "$zip" "$scratch/second/$(basename "$zip")" || fail "two ZIPs of the same build differ"
echo "ZIP $(basename "$zip"): LICENSE.txt, README.txt, ZOR514.exe (version $version, $copyright)"
