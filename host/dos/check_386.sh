#!/bin/sh
# check_386.sh OBJDUMP FILE...: fails, naming each one, when the code of a
# linked DOS executable (the ELF before objcopy) holds an instruction that an
# 80386 without a coprocessor cannot execute. The check is an allow-list: the
# 8086's, 186's, 286's and 386's integer and system instructions pass, and
# anything else fails, whatever it is: a later processor's (bswap, cmov,
# BMI, ADX, MONITOR, TSX, the SSE control instructions), any x87 or MMX/SSE
# instruction, ud2 (a 386 runs into the BIOS's INT 06h, which returns to it:
# the PC hangs), a multi-byte nop, a control register a 386 lacks (cr4) and
# bytes the disassembler cannot decode.
# Compilers emit such instructions now and then whatever -march says. pause
# passes: it is rep nop, which a 386 runs as a nop.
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
  # mnemonic is the first word after any prefixes. Both disassemblers'
  # spellings of a size (pushd, pushfd, pushal, movsb, calld, lcall) pass.
  found=$(printf '%s\n' "$listing" | awk -F'\t' '
    BEGIN {
      cc = "(a|ae|b|be|c|e|g|ge|l|le|na|nae|nb|nbe|nc|ne|ng|nge|nl|nle|no|np|ns|nz|o|p|pe|po|s|z)"
      plain = "aaa|aad|aam|aas|adc|add|and|arpl|bound|bsf|bsr|bt|btc|btr|bts|cbw|cwde|cwd|cdq|cwtl|cltd|clc|cld|cli|clts|cmc|cmp|daa|das|dec|div|enter|hlt|idiv|imul|in|inc|int|int3|into|lahf|lar|lds|lea|leave|les|lfs|lgs|lss|lldt|lmsw|lsl|ltr|mov|movsx|movzx|mul|neg|nop|not|or|out|rcl|rcr|rol|ror|sahf|sal|sar|sbb|shl|shld|shr|shrd|sldt|smsw|stc|std|sti|str|sub|test|verr|verw|wait|fwait|xchg|xlat|xlatb|xor|pause"
      sized = "push|pop|pusha|popa|pushf|popf|call|jmp|ret|retf|retn|lcall|ljmp|lret|iret|lgdt|sgdt|lidt|sidt|movs|cmps|scas|lods|stos|ins|outs|loop|loope|loopne|loopz|loopnz|jcxz|jecxz|movsx|movzx"
      allowed = "^((" plain ")|((" sized ")[bwdl]?)|j" cc "|set" cc ")$"
    }
    /^ *[0-9a-f]+: *\t/ {
      text = $2
      for (i = 3; i <= NF; ++i) text = text " " $i
      if (text ~ /<unknown>|\(bad\)/) { print; next }
      gsub(/<[^>]*>/, "", text)
      n = split(text, w, /[ ,]+/)
      k = 1
      while (k <= n && w[k] ~ /^(rep|repe|repz|repne|repnz|lock|data16|data32|addr16|addr32|cs|ds|es|fs|gs|ss)$/) ++k
      if (k > n) next
      m = tolower(w[k])
      operands = tolower(substr(text, index(text, w[k]) + length(w[k])))
      bad = m !~ allowed ||
            (m == "nop" && operands ~ /[a-z0-9]/) ||
            operands ~ /(^|[^a-z])[xyz]?mm[0-9]/ ||
            operands ~ /(^|[^a-z])cr([4-9]|1[0-5])($|[^0-9])/
      if (bad) print
    }')
  if [ -n "$found" ]; then
    echo "$file: instructions that an 80386 cannot execute:" >&2
    printf '%s\n' "$found" | head -n 20 >&2
    echo "$file: $(printf '%s\n' "$found" | wc -l) such instructions" >&2
    status=1
  fi
done
exit $status
