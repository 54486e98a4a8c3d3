# The manual pages: installed gzipped when gzip is at hand (as Debian wants
# them), linted by mandoc in the tests.
include(GNUInstallDirs)
set(ZORIM_MAN_PAGES zorim zorim-sim zorim-mkfw zorim-tcmu)
find_program(GZIP_PROGRAM gzip)
set(ZORIM_MAN_FILES)
foreach(page ${ZORIM_MAN_PAGES})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1)
  if(GZIP_PROGRAM)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${src} > ${out}
      DEPENDS ${src} VERBATIM)
    list(APPEND ZORIM_MAN_FILES ${out})
  else()
    list(APPEND ZORIM_MAN_FILES ${src})
  endif()
endforeach()
add_custom_target(zorim_man ALL DEPENDS ${ZORIM_MAN_FILES})
install(FILES ${ZORIM_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(ZORIM_TESTS)
  find_program(MANDOC_PROGRAM mandoc)
  foreach(page ${ZORIM_MAN_PAGES})
    if(MANDOC_PROGRAM)
      # STYLE notes (pages not installed yet) are not warnings.
      add_test(NAME man_lint_${page}
        COMMAND ${MANDOC_PROGRAM} -T lint -W warning ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1)
    else()
      add_test(NAME man_lint_${page} COMMAND ${CMAKE_COMMAND} -E echo "mandoc is missing (scripts/deps.sh installs it)")
      set_tests_properties(man_lint_${page} PROPERTIES WILL_FAIL TRUE)
    endif()
  endforeach()
endif()
