# ZORIM.EXE for DOS, as a project of its own in build/dos, when the DOS
# toolchain (clang, nasm, ld.lld, objcopy, objdump) is there.
option(ZORIM_DOS "Build ZORIM.EXE when the DOS toolchain is present" ON)
if(ZORIM_DOS AND NOT ZORIM_SANITIZE)
  find_program(ZORIM_DOS_CLANG NAMES clang++ clang++-14)
  find_program(ZORIM_DOS_NASM nasm)
  find_program(ZORIM_DOS_LLD NAMES ld.lld ld.lld-14)
  find_program(ZORIM_DOS_OBJCOPY NAMES objcopy llvm-objcopy)
  find_program(ZORIM_DOS_OBJDUMP NAMES objdump llvm-objdump llvm-objdump-14)
  if(ZORIM_DOS_CLANG AND ZORIM_DOS_NASM AND ZORIM_DOS_LLD AND ZORIM_DOS_OBJCOPY AND ZORIM_DOS_OBJDUMP)
    include(ExternalProject)
    ExternalProject_Add(zorim_dos
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/host/dos
      BINARY_DIR ${CMAKE_BINARY_DIR}/dos
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${ZORIM_DOS_CLANG} -DCMAKE_ASM_NASM_COMPILER=${ZORIM_DOS_NASM}
                 -DZORIM_LLD=${ZORIM_DOS_LLD} -DZORIM_OBJCOPY=${ZORIM_DOS_OBJCOPY}
                 -DZORIM_OBJDUMP=${ZORIM_DOS_OBJDUMP}
                 -DCMAKE_BUILD_TYPE=MinSizeRel
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  else()
    message(STATUS "DOS toolchain (clang, nasm, ld.lld, objcopy, objdump) not found: ZORIM.EXE is not built")
  endif()
endif()

