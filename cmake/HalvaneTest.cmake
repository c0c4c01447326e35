# GoogleTest from Debian's source package, built for the current preset.
set(HALVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${HALVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# halvane_wine_tests(<test>...): tests that run Windows programs under Wine (windows preset). They run in
# the session ctest starts before the first of them and stops after the last (tools/wine-session): a
# virtual display, and the Wine prefixes with their servers on it.
function(halvane_wine_tests)
  if(WIN32)
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine_session)
  endif()
endfunction()

# halvane_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [WORKING_DIRECTORY dir] [OUTPUT_DIRECTORY dir])
# One GoogleTest program = one ctest entry; under the windows preset ctest runs it through Wine.
function(halvane_test name)
  cmake_parse_arguments(T "" "TIMEOUT;WORKING_DIRECTORY;OUTPUT_DIRECTORY" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIRECTORY})
  endif()
  if(NOT T_WORKING_DIRECTORY)
    # A folder of its own: files a program writes into its current folder (logs) are never shared
    # with another test program running at the same time.
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}.run)
  endif()
  file(MAKE_DIRECTORY ${T_WORKING_DIRECTORY} ${T_WORKING_DIRECTORY}/tmp)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "HALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(NOT WIN32)
    # A temporary folder of its own too, so two checkouts testing at once never share a file (under
    # Wine the temporary folder is the Wine prefix's own).
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TEST_TMPDIR=${T_WORKING_DIRECTORY}/tmp/")
  endif()
  halvane_wine_tests(${name})
  if("gui" IN_LIST T_LABELS)
    # Programs that show windows and drive them by focus and keys share one display: one at a time, so no
    # other program's window takes the focus in the middle of a test.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK display)
  endif()
endfunction()
