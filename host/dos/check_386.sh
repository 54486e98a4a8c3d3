#!/bin/sh
# check_386.sh OBJDUMP FILE...: fails, naming each one, when the code of a
# linked DOS executable (the ELF before objcopy) holds an instruction that an
# 80386 without a coprocessor cannot execute: the 486's and later processors'
# instructions, MMX, SSE and AVX, and any x87 instruction (a 386 often has no
# 387). Compilers emit such instructions now and then whatever -march says
# (bswap for a byte swap, the multi-byte nop for padding). ud2 and pause
# pass: a 386 takes them as they are meant (an invalid opcode, a nop).
#
# OBJDUMP is GNU objdump or llvm-objdump; the code is decoded as 16-bit code,
# as the processor runs it.
set -eu
[ $# -ge 2 ] || { echo "usage: check_386.sh OBJDUMP FILE..." >&2; exit 2; }
objdump=$1
shift
if "$objdump" --version 2>/dev/null | grep -qi llvm; then
  mode="--triple=i386-unknown-unknown-code16 -M intel"
else
  mode="-M i8086,intel"
fi

status=0
for file in "$@"; do
  [ -f "$file" ] || { echo "check_386.sh: $file: no such file" >&2; exit 2; }
  # shellcheck disable=SC2086
  listing=$("$objdump" -d --no-show-raw-insn $mode "$file") ||
    { echo "check_386.sh: $objdump cannot disassemble $file" >&2; exit 2; }
  # An instruction line is "address: text" with a tab after the colon; the
  # mnemonic is the first word after any prefixes.
  found=$(printf '%s\n' "$listing" | awk -F'\t' '
    /^ *[0-9a-f]+: *\t/ {
      text = $2
      for (i = 3; i <= NF; ++i) text = text " " $i
      gsub(/<[^>]*>/, "", text)
      n = split(text, w, /[ ,]+/)
      k = 1
      while (k <= n && w[k] ~ /^(rep|repe|repz|repne|repnz|lock|data16|data32|addr16|addr32|cs|ds|es|fs|gs|ss)$/) ++k
      if (k > n) next
      m = tolower(w[k])
      operands = tolower(substr(text, index(text, w[k]) + length(w[k])))
      late = m ~ /^(bswap|cmpxchg|cmpxchg8b|cmpxchg16b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdtscp|rdmsr|wrmsr|rdpmc|rsm|sysenter|sysexit|syscall|sysret|lfence|mfence|sfence|clflush|clflushopt|movnti|popcnt|lzcnt|tzcnt|movbe|crc32|emms|femms|rdrand|rdseed|xgetbv|xsetbv|endbr32|endbr64)$/ ||
             m ~ /^(cmov|prefetch|xsave|xrstor|fxsave|fxrstor)/ ||
             (m == "nop" && operands ~ /[a-z0-9]/) ||
             operands ~ /(^|[^a-z])[xyz]?mm[0-9]/
      x87 = m ~ /^f/ && m != "fwait"
      if (late || x87) print
    }')
  if [ -n "$found" ]; then
    echo "$file: instructions that an 80386 cannot execute:" >&2
    printf '%s\n' "$found" | head -n 20 >&2
    echo "$file: $(printf '%s\n' "$found" | wc -l) such instructions" >&2
    status=1
  fi
done
exit $status
