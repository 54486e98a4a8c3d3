# The DOS toolchain's programs: read by the toolchain file, and by the native
# build, which builds ZORIM.EXE only when they are all there.
find_program(ZORIM_DOS_CLANG NAMES clang++ clang++-14)
find_program(ZORIM_DOS_NASM NAMES nasm)
find_program(ZORIM_DOS_LLD NAMES ld.lld ld.lld-14)
find_program(ZORIM_DOS_OBJCOPY NAMES objcopy llvm-objcopy llvm-objcopy-14)
find_program(ZORIM_DOS_OBJDUMP NAMES objdump llvm-objdump llvm-objdump-14)
set(ZORIM_DOS_TOOLS ZORIM_DOS_CLANG ZORIM_DOS_NASM ZORIM_DOS_LLD ZORIM_DOS_OBJCOPY ZORIM_DOS_OBJDUMP)
