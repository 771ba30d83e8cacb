# Man pages (gzipped, as Debian keeps them) and bash and zsh completion for tessaly-cli and,
# with the window, tessaly. The sources are kept by hand in man/ and packaging/completion/;
# tests/packaging checks them against each program's --help.
include(GNUInstallDirs)
find_program(TESSALY_GZIP gzip REQUIRED)

set(tessaly_commands tessaly-cli)
if(TESSALY_BUILD_UI)
  list(APPEND tessaly_commands tessaly)
endif()

set(man_pages)
foreach(command IN LISTS tessaly_commands)
  set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
  # -n: no name or time stamp in the header, so the package is the same on every build.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${command}.1 ${page}
    COMMAND ${TESSALY_GZIP} -9nf ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${command}.1 VERBATIM)
  list(APPEND man_pages ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/bash/${command}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

# zsh looks in vendor-completions for the system's packages (Debian's fpath) and in
# site-functions under /usr/local; the prefix is only known at install time.
set(zsh_files)
foreach(command IN LISTS tessaly_commands)
  list(APPEND zsh_files "${PROJECT_SOURCE_DIR}/packaging/completion/zsh/_${command}")
endforeach()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(dir \"\${CMAKE_INSTALL_PREFIX}/share/zsh/vendor-completions\")
  else()
    set(dir \"\${CMAKE_INSTALL_PREFIX}/share/zsh/site-functions\")
  endif()
  file(INSTALL ${zsh_files} DESTINATION \"\${dir}\")
")

# The JSON Schema of the records the triage-facts options write (README, "JSON keys"), for
# programs that validate what they read; tests/facts_schema_test.py checks real records against it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessaly-facts.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaly)
