# Real-mode DOS on an 80386 or later: clang's 16-bit mode, nasm (ELF objects),
# ld.lld and objcopy for the MZ executable, objdump for the 386 check. Nothing
# of the host's C or C++ library, nor a C++ runtime: the DOS project brings
# its own C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/dos-tools.cmake)
foreach(tool ${ZORIM_DOS_TOOLS})
  if(NOT ${tool})
    message(FATAL_ERROR "The DOS toolchain needs clang++, nasm, ld.lld, objcopy and objdump (${tool} not found)")
  endif()
endforeach()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${ZORIM_DOS_TOOLS})

set(CMAKE_CXX_COMPILER ${ZORIM_DOS_CLANG})
set(CMAKE_ASM_NASM_COMPILER ${ZORIM_DOS_NASM})
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-stack-protector -fno-threadsafe-statics -nostdlibinc -nostdinc++")
