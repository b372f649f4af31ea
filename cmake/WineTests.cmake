# Windows test executables run under Wine through scripts/wine-run. Each test is
# recorded here and written to wine_tests.cmake, which the native build's ctest
# includes, so one ctest run covers both sides.
set_property(GLOBAL PROPERTY QRVNE_WINE_TEST_LINES "")

# qrvne_add_wine_test(NAME <name> COMMAND <target> [args...] [TIMEOUT <s>] [LABELS ...]
#                     [RUN_SERIAL] [RESOURCE_LOCK <name>]
#                     [ENVIRONMENT_MODIFICATION <ctest's var=op:value>...]):
# RUN_SERIAL for a test that must not share the display; RESOURCE_LOCK for tests that
# share something else (ports).
function(qrvne_add_wine_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT;RESOURCE_LOCK" "COMMAND;LABELS;ENVIRONMENT_MODIFICATION" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(POP_FRONT T_COMMAND target)
  set(args "")
  foreach(a IN LISTS T_COMMAND)
    string(APPEND args " [==[${a}]==]")
  endforeach()
  set(line "add_test([==[${T_NAME}]==] [==[${QRVNE_WINE_RUN}]==] [==[$<TARGET_FILE:${target}>]==]${args})\n")
  string(APPEND line "set_tests_properties([==[${T_NAME}]==] PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY [==[$<TARGET_FILE_DIR:${target}>]==] LABELS [==[windows;${T_LABELS}]==])\n")
  if(T_RUN_SERIAL)
    string(APPEND line "set_tests_properties([==[${T_NAME}]==] PROPERTIES RUN_SERIAL TRUE)\n")
  endif()
  if(T_ENVIRONMENT_MODIFICATION)
    string(APPEND line "set_tests_properties([==[${T_NAME}]==] PROPERTIES ENVIRONMENT_MODIFICATION [==[${T_ENVIRONMENT_MODIFICATION}]==])\n")
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND line "set_tests_properties([==[${T_NAME}]==] PROPERTIES RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==])\n")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY QRVNE_WINE_TEST_LINES "${line}")
endfunction()

# A GoogleTest executable for the Windows side, run under Wine as one ctest test.
function(qrvne_add_windows_gtest name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT_MODIFICATION" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial "")
  if(T_RUN_SERIAL)
    set(serial RUN_SERIAL)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND serial RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  qrvne_add_wine_test(NAME ${name} COMMAND ${name} --gtest_color=no TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS} ${serial}
                      ENVIRONMENT_MODIFICATION ${T_ENVIRONMENT_MODIFICATION})
endfunction()

function(qrvne_write_wine_tests)
  get_property(lines GLOBAL PROPERTY QRVNE_WINE_TEST_LINES)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/wine_tests.cmake" CONTENT "${lines}")
endfunction()

# A Windows test that runs QRVNE.exe on the translated synthetic guest
# (tests/support/synthetic_guest.h); it skips when QRVNE.exe has another guest.
function(qrvne_use_synthetic_guest target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/synthetic_guest.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/installed_assets.cpp)
  target_link_libraries(${target} PRIVATE qrvne_ui_logic)
  string(COMPARE EQUAL "${QRVNE_GUEST_LIB}" "qrvne_generated_guest" translated)
  target_compile_definitions(${target} PRIVATE
    QRVNE_GUEST_TRANSLATED=$<BOOL:${translated}> QRVNE_GUEST_ASSETS="${QRVNE_GUEST_DIR}/assets")
  add_dependencies(${target} QRVNE)
endfunction()
