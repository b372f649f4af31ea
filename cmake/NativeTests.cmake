# A GoogleTest executable for pure logic, built and run natively.
function(qrvne_add_native_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "native;${T_LABELS}")
endfunction()

# A native test that runs QRVNE.exe under Wine on the test environment's X server and
# captures its windows: it knows the program, the Wine runner, the synthetic guest's
# assets and the screens folder, and its own work folder as WORK_DEFINE. One X server,
# one pointer and one keyboard focus: these tests take turns (and hold LOCKS besides).
function(qrvne_add_screen_test name)
  cmake_parse_arguments(T "" "TIMEOUT;WORK_DEFINE;WORK_DIR" "SOURCES;LOCKS;DEFINES" ${ARGN})
  qrvne_add_native_gtest(${name} SOURCES ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/x_screen.cpp TIMEOUT ${T_TIMEOUT} LABELS screen)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    QRVNE_EXE="${CMAKE_BINARY_DIR}/windows/bin/QRVNE.exe"
    QRVNE_WINE_RUN="${CMAKE_SOURCE_DIR}/scripts/wine-run"
    QRVNE_GUEST_ASSETS="${CMAKE_BINARY_DIR}/guest/assets"
    QRVNE_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens"
    ${T_WORK_DEFINE}="${CMAKE_CURRENT_BINARY_DIR}/${T_WORK_DIR}"
    ${T_DEFINES})
  set(locks ${T_LOCKS} qrvne_screen)
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}" RUN_SERIAL TRUE)
endfunction()
