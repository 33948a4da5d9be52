#!/usr/bin/env bash
# Checks that a Windows executable is the release image for Windows NT 4.0:
#   - a PE32 (i386) image for the console subsystem, OS version and
#     subsystem version 4.0 in its optional header, no delay-load imports
#     (the table objdump does not list), only code sections executable, and
#     marked to run from the swap file when started from removable or
#     network media, with the header's checksum right: the headers, which
#     pe-header.pl reads,
#   - imports from KERNEL32.dll, ADVAPI32.dll, ntdll.dll and msvcrt.dll
#     only (all four on every NT 4.0), by name, and only
#     functions listed in the allowlist (DLL!Function per line, # comments),
#   - only instructions that an i486 has in every executable section,
#   - an empty constructor and destructor list and no pseudo-relocations
#     (the image has no start-up code that would act on them),
#   - stripped: no symbol table, no debug or unwind sections, no compiler
#     identification, and at most MAX_BYTES (24576) bytes.
#
# Usage: check-image.sh EXE ALLOWLIST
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
imports=$(echo "$dump" | awk -v exe="$exe" -v listfile="$allowlist" '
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
/^\tDLL Name: / {
  dll = $0
  sub(/^\tDLL Name: /, "", dll)
  dll = trim(dll)
  lower = tolower(dll)
  if (lower != "kernel32.dll" && lower != "advapi32.dll" && lower != "ntdll.dll" && lower != "msvcrt.dll")
    fail("imports from " dll " (only KERNEL32.dll, ADVAPI32.dll, ntdll.dll and msvcrt.dll are allowed)")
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
  if (dlls == 0) fail("no import table found")

  unused = 0
  for (k in allowed) if (!(k in imported)) unused++
  if (unused > 0) {
    printf "note: %d allowlist entr%s no longer imported:", unused, unused == 1 ? "y is" : "ies are"
    for (k in allowed) if (!(k in imported)) printf " %s", allowed[k]
    printf "\n"
  }
  printf "imports: %d imports from %d DLL(s)\n", count, dlls
}
')

# Every instruction of every executable section must be one an i486 has:
# the mnemonics (as objdump names them, with their size suffixes) of the
# 486's integer and x87 instructions and its prefixes, a nop only as the
# one-byte 0x90, and no MMX, SSE or later register. Anything else, later
# prefixes and undecodable bytes included, is refused. The disassembly is
# linear, which is exact for this image: its code sections hold no data
# except the (empty) constructor and destructor lists in the last 16 bytes
# of .text, checked below and skipped here.
text_end=$("$objdump" -h "$exe" | awk '$2 == ".text" { print $4, $3 }')
code=$("$objdump" -d --insn-width=16 "$exe" | awk -v text_end="$text_end" '
function fail(msg) { print "FAIL: " msg }
function hex(s,   i, v) {
  v = 0
  for (i = 1; i <= length(s); i++)
    v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}
function flag(kind, addr) {
  if (!(kind in seen)) { order[++kinds] = kind; first[kind] = addr }
  seen[kind]++
}
function known(m) {
  if (m in allowed) return 1
  if (m ~ /ll$/ && substr(m, 1, length(m) - 2) in allowed) return 1
  return m ~ /[bwlst]$/ && substr(m, 1, length(m) - 1) in allowed
}
BEGIN {
  split(text_end, t, " ")
  lists_start = hex(t[1]) + hex(t[2]) - 16
  n = split("lock rep repe repz repne repnz data16 data32 addr16 addr32 " \
            "cs ds es fs gs ss", p, " ")
  for (i = 1; i <= n; i++) prefix[p[i]] = 1
  n = split("66 67 f0 f2 f3 2e 36 3e 26 64 65", p, " ")
  for (i = 1; i <= n; i++) prefix_byte[p[i]] = 1
  n = split("aaa aad aam aas adc add and arpl bound bsf bsr bswap bt btc " \
    "btr bts call lcall cbtw cwtl cwtd cltd clc cld cli clts cmc cmp cmps " \
    "cmpxchg daa das dec div enter hlt idiv imul in inc ins int int3 into " \
    "invd invlpg iret ja jae jb jbe jc jcxz jecxz je jg jge jl jle jmp ljmp " \
    "jna jnae jnb jnbe jnc jne jng jnge jnl jnle jno jnp jns jnz jo jp jpe " \
    "jpo js jz lahf lar lds lea leave les lfs lgdt lgs lidt lldt lmsw lods " \
    "loop loope loopne loopz loopnz lsl lss ltr mov movs movsbw movsbl " \
    "movswl movzbw movzbl movzwl mul neg nop not or out outs pop popa popf " \
    "push pusha pushf rcl rcr ret lret rol ror sahf sal sar sbb scas seta " \
    "setae setb setbe setc sete setg setge setl setle setna setnae setnb " \
    "setnbe setnc setne setng setnge setnl setnle setno setnp setns setnz " \
    "seto setp setpe setpo sets setz sgdt shl shld shr shrd sidt sldt smsw " \
    "stc std sti stos str sub test verr verw wait fwait wbinvd xadd xchg " \
    "xlat xor " \
    "f2xm1 fabs fadd faddp fbld fbstp fchs fclex fnclex fcom fcomp fcompp " \
    "fcos fdecstp fdiv fdivp fdivr fdivrp ffree fiadd ficom ficomp fidiv " \
    "fidivr fild fimul fincstp finit fninit fist fistp fisub fisubr fld " \
    "fld1 fldcw fldenv fldl2e fldl2t fldlg2 fldln2 fldpi fldz fmul fmulp " \
    "fnop fpatan fprem fprem1 fptan frndint frstor fsave fnsave fscale " \
    "fsin fsincos fsqrt fst fstcw fnstcw fstenv fnstenv fstp fstsw fnstsw " \
    "fsub fsubp fsubr fsubrp ftst fucom fucomp fucompp fxam fxch fxtract " \
    "fyl2x fyl2xp1", a, " ")
  for (i = 1; i <= n; i++) allowed[a[i]] = 1
}
/^Disassembly of section / { section = $4; sub(/:$/, "", section); next }
/^ *[0-9a-f]+:\t/ {
  split($0, f, "\t")
  addr = f[1]; sub(/^ */, "", addr); sub(/:$/, "", addr)
  if (section == ".text" && hex(addr) >= lists_start) next
  insn = f[3]
  sub(/[ \t]*[#<].*$/, "", insn)
  nw = split(insn, w, " ")
  for (i = 1; i <= nw && (w[i] in prefix); i++) {}
  mnemonic = w[i]
  operands = ""
  for (j = i + 1; j <= nw; j++) operands = operands " " w[j]
  nb = split(f[2], b, " ")
  for (i = 1; i <= nb && (b[i] in prefix_byte); i++) {}
  if (!known(mnemonic))
    flag(mnemonic == "" ? "(empty)" : mnemonic, section ":" addr)
  else if (b[i] == "0f" && b[i + 1] ~ /^(0d|1[89a-f])$/)
    flag("0f " b[i + 1] " (prefetch, multi-byte nop or hint)", section ":" addr)
  else if (mnemonic ~ /^nop/ && b[i] != "90")
    flag("multi-byte " mnemonic, section ":" addr)
  else if (operands ~ /%(mm[0-7]|[xyz]mm[0-9]|k[0-7])/)
    flag("MMX/SSE register in " mnemonic, section ":" addr)
}
END {
  for (i = 1; i <= kinds; i++) {
    k = order[i]
    fail(k ": " seen[k] " time(s), first at " first[k] " (an i486 lacks it)")
  }
}
')

# The headers: the image's kind and versions, the delay-load table, the
# flags set after the link and the checksum, and which sections may run.
header=$(perl "$(dirname "$0")/pe-header.pl" check "$exe") || {
  echo "FAIL: pe-header.pl could not read $exe" >&2
  exit 2
}

# The constructor and destructor lists that the linker places at the very
# end of .text (-1, the entries, 0 for each), and the pseudo-relocation list
# at the very end of .rdata (version 2: a header of 0, 0, 1, then entries of
# symbol, target and a bit size of 8, 16 or 32).
section_bytes() {
  "$objdump" -s -j "$1" "$exe" 2>/dev/null | awk '
    match($0, /^ [0-9a-f]+ /) {
      hex = substr($0, RLENGTH + 1, 35); gsub(/ /, "", hex); printf "%s", hex
    }'
}
lists=$(awk -v text="$(section_bytes .text)" -v rdata="$(section_bytes .rdata)" '
function fail(msg) { print "FAIL: " msg }
# Little-endian 32-bit word number i (from 0) counted back from the end.
function back(hex, i,   w) {
  w = substr(hex, length(hex) - 8 * i - 7, 8)
  return substr(w, 7, 2) substr(w, 5, 2) substr(w, 3, 2) substr(w, 1, 2)
}
BEGIN {
  words = int(length(text) / 8)
  i = 0
  ok = back(text, i++) == "00000000"
  for (dtors = 0; ok && i < words && back(text, i) != "ffffffff"; i++) dtors++
  ok = ok && i < words && back(text, ++i) == "00000000"
  for (ctors = 0; ok && ++i < words && back(text, i) != "ffffffff";) ctors++
  ok = ok && i < words
  if (!ok) fail("no constructor list at the end of .text")
  if (ctors > 0) fail(ctors " static constructor(s) in the constructor list")
  if (dtors > 0) fail(dtors " static destructor(s) in the destructor list")

  words = int(length(rdata) / 8)
  for (n = 1; 3 * (n + 1) <= words; n++) {
    h = 3 * (n + 1) - 1
    if (back(rdata, h) != "00000000" || back(rdata, h - 1) != "00000000" ||
        back(rdata, h - 2) != "00000001") continue
    entries = 1
    for (e = 0; e < n && entries; e++)
      entries = back(rdata, 3 * e) ~ /^000000(08|10|20)$/
    if (entries) { fail(n " pseudo-relocation(s) at the end of .rdata"); break }
  }
}')

# The shipped image as built.
size=$(stat -c %s "$exe")
max_bytes=${MAX_BYTES:-24576}
release=$(
  [ "$size" -le "$max_bytes" ] ||
    echo "FAIL: $size bytes, more than $max_bytes"
  "$objdump" -t "$exe" | grep -q '^no symbols$' ||
    echo "FAIL: a symbol table is present (not stripped)"
  "$objdump" -h "$exe" | awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\.(debug|zdebug|stab|eh_frame|comment)/ {
    print "FAIL: section " $2 " is present" }'
  grep -qa 'GCC: (' "$exe" && echo "FAIL: a compiler identification string is present"
)

all=$(printf '%s\n' "$imports" "$code" "$header" "$lists" "$release" | grep -v '^$')
printf '%s\n' "$all" | grep -v '^imports: \|^header: '
failures=$(printf '%s\n' "$all" | grep -c '^FAIL:')
if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in $exe"
  exit 1
fi
summary=$(printf '%s\n' "$all" | sed -n 's/^imports: //p')
echo "PASS: $exe: PE32 console, OS 4.0, subsystem 4.0, $summary, all in the NT 4.0 allowlist; i486 code only, in code sections only; run from swap on removable and network media, checksum right; no constructors or pseudo-relocations; stripped, $size bytes"
