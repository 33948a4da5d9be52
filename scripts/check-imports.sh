#!/usr/bin/env bash
# Checks that a Windows executable can load on a bare Windows NT 4.0:
#   - a PE32 (i386) image for the console subsystem,
#   - OS version and subsystem version 4.0 in its optional header,
#   - imports from KERNEL32.dll and msvcrt.dll only, by name, and only
#     functions listed in the allowlist (DLL!Function per line, # comments),
#   - no delay-load imports (the table objdump does not list).
#
# Usage: check-imports.sh EXE ALLOWLIST
# Exit status: 0 when all checks pass, 1 when any fails (each offender is
# named), 2 on a usage or tool error. OBJDUMP overrides the objdump used.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 EXE ALLOWLIST" >&2
  exit 2
fi
exe=$1
allowlist=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

if [ ! -f "$exe" ]; then
  echo "FAIL: $exe does not exist (build the win32 preset first)" >&2
  exit 2
fi
if [ ! -f "$allowlist" ]; then
  echo "FAIL: allowlist $allowlist does not exist" >&2
  exit 2
fi
if ! command -v "$objdump" >/dev/null 2>&1; then
  echo "FAIL: $objdump not found" >&2
  exit 2
fi

dump=$("$objdump" -p "$exe" 2>&1) || {
  echo "FAIL: $objdump -p $exe failed:" >&2
  echo "$dump" >&2
  exit 2
}

# One awk pass over the dump and the allowlist. The allowlist is read first
# (file "-" is the dump); DLL names compare without regard to case, function
# names exactly, as the loader does.
echo "$dump" | awk -v exe="$exe" -v listfile="$allowlist" '
function fail(msg) { print "FAIL: " msg; failures++ }
function trim(s) { sub(/^[ \t\r]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
BEGIN {
  failures = 0
  lineno = 0
  while ((getline line < listfile) > 0) {
    lineno++
    sub(/#.*/, "", line)
    line = trim(line)
    if (line == "") continue
    bang = index(line, "!")
    if (bang < 2 || bang == length(line) || line ~ /[ \t]/) {
      fail(listfile ":" lineno ": not a DLL!Function entry: " line)
      continue
    }
    key = tolower(substr(line, 1, bang - 1)) "!" substr(line, bang + 1)
    allowed[key] = line
  }
  close(listfile)
  dll = ""
}
/file format/ {
  if ($NF != "pei-i386") fail("not a 32-bit PE image (format " $NF ")")
  format_seen = 1
}
$1 == "MajorOSystemVersion"    { hdr["os_major"] = $2 }
$1 == "MinorOSystemVersion"    { hdr["os_minor"] = $2 }
$1 == "MajorSubsystemVersion"  { hdr["ss_major"] = $2 }
$1 == "MinorSubsystemVersion"  { hdr["ss_minor"] = $2 }
$1 == "Subsystem"              { hdr["subsystem"] = $2 }
/^Entry d / && /Delay Import Directory/ {
  if ($3 != "00000000" || $4 != "00000000")
    fail("delay-load import directory present (" $3 " " $4 ")")
}
/^\tDLL Name: / {
  dll = $0
  sub(/^\tDLL Name: /, "", dll)
  dll = trim(dll)
  lower = tolower(dll)
  if (lower != "kernel32.dll" && lower != "msvcrt.dll")
    fail("imports from " dll " (only KERNEL32.dll and msvcrt.dll are allowed)")
  dlls++
  next
}
/^\tvma:/ { next }
dll != "" && /^\t[0-9a-fA-F]+\t/ {
  # "\t<vma>\t <hint> <name>" or, by ordinal, "\t<vma>\t <ordinal> <none>".
  name = $3
  if (name == "" || name == "<none>") {
    fail(dll " imported by ordinal " $2 " (only imports by name are allowed)")
    next
  }
  key = tolower(dll) "!" name
  imported[key] = dll "!" name
  count++
  if (!(key in allowed))
    fail(dll "!" name " is imported but not in " listfile)
  next
}
/^$/ { dll = "" }
END {
  if (!format_seen) fail("no file format in the objdump output")
  want["os_major"] = 4; want["os_minor"] = 0
  want["ss_major"] = 4; want["ss_minor"] = 0
  label["os_major"] = "MajorOSystemVersion"
  label["os_minor"] = "MinorOSystemVersion"
  label["ss_major"] = "MajorSubsystemVersion"
  label["ss_minor"] = "MinorSubsystemVersion"
  n = split("os_major os_minor ss_major ss_minor", order, " ")
  for (i = 1; i <= n; i++) {
    k = order[i]
    if (!(k in hdr)) fail(label[k] " missing from the header")
    else if (hdr[k] + 0 != want[k]) fail(label[k] " is " hdr[k] ", not " want[k])
  }
  if (!("subsystem" in hdr)) fail("Subsystem missing from the header")
  else if (hdr["subsystem"] + 0 != 3)
    fail("Subsystem is " hdr["subsystem"] ", not 3 (Windows CUI, console)")
  if (dlls == 0) fail("no import table found")

  unused = 0
  for (k in allowed) if (!(k in imported)) unused++
  if (failures > 0) {
    print failures " problem(s) in " exe
    exit 1
  }
  printf "PASS: %s: PE32 console, OS 4.0, subsystem 4.0, %d imports from %d DLL(s), all in the NT 4.0 allowlist\n", exe, count, dlls
  if (unused > 0) {
    printf "note: %d allowlist entr%s no longer imported:", unused, unused == 1 ? "y is" : "ies are"
    for (k in allowed) if (!(k in imported)) printf " %s", allowed[k]
    printf "\n"
  }
}
'
