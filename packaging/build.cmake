# Installation and the Debian package (cpack -G DEB).
include(GNUInstallDirs)
foreach(program zorim zorim-sim zorim-mkfw zorim-tcmu)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# What Debian wants beside the programs: the copyright and a changelog; and
# the owner's manual. Documents go in gzipped, as Debian's policy asks.
set(ZORIM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zorim)
configure_file(packaging/changelog.in packaging/changelog @ONLY)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(ZORIM_GZIPPED_DOCS)
  foreach(doc ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog ${CMAKE_CURRENT_SOURCE_DIR}/doc/owner-manual.md)
    get_filename_component(doc_name ${doc} NAME)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/${doc_name}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${doc} > ${gz}
      DEPENDS ${doc} VERBATIM)
    list(APPEND ZORIM_GZIPPED_DOCS ${gz})
  endforeach()
  add_custom_target(zorim_docs ALL DEPENDS ${ZORIM_GZIPPED_DOCS})
  install(FILES ${ZORIM_GZIPPED_DOCS} DESTINATION ${ZORIM_DOC_DIR})
endif()
install(FILES packaging/copyright DESTINATION ${ZORIM_DOC_DIR})

# ZORIM.EXE, for owners who make a DOS stick on Linux (built when the DOS
# toolchain is there: host/dos/cross.cmake).
if(TARGET zorim_dos)
  install(FILES ${CMAKE_BINARY_DIR}/dos/ZORIM.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/zorim/dos)
endif()

set(CPACK_PACKAGE_NAME zorim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZORIM developers <dev@zorim.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for TALVORN K2-K4 ATAPI DVD-ROM drives")
# The extended description; CPack puts the summary before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zorim puts a TALVORN DVD-ROM drive on an IDE channel into its update mode,\n"
  "sends it a firmware image from an Intel HEX file, orders the flash and\n"
  "verifies the result, driving the channel's I/O ports itself or going through\n"
  "the kernel's SCSI pass-through.\n"
  "\n"
  "zorim-sim runs the same program on a virtual PC with emulated drives,\n"
  "zorim-mkfw makes firmware files for them, and zorim-tcmu serves an emulated\n"
  "drive to the running kernel as a SCSI CD/DVD device.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
