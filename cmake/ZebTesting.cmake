# Test helpers shared by every suite.
#
# zeb_add_test(NAME name SOURCES ... [LIBS ...] [LABELS unit|system|...]
#              [SANDBOX] [TIMEOUT s])
#   Builds a GoogleTest executable and registers it with CTest. With SANDBOX
#   the test runs inside a throwaway twin root (sim/sandbox/run-in-sandbox), so
#   code that writes /etc, /ram or /var/log is tested as it stands.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(ZEB_SANDBOX_RUN ${CMAKE_SOURCE_DIR}/sim/sandbox/run-in-sandbox CACHE INTERNAL "")
if(CMAKE_CROSSCOMPILING)
  # The build machine's build, whose twin root the board's SANDBOX tests use.
  set(ZEB_HOST_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH "the build machine's build (twin root of SANDBOX tests)")
endif()

# zeb_target_runner(TARGET VAR): in VAR, the command that runs the program
# TARGET from a test script: the program itself, or in the board's build a
# script that runs it under the emulator (CMAKE_CROSSCOMPILING_EMULATOR).
function(zeb_target_runner tgt var)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(runner ${CMAKE_CURRENT_BINARY_DIR}/${tgt}-emulated)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emu)
    file(GENERATE OUTPUT ${runner}
         CONTENT "#!/bin/sh\nexec \"${emu}\" \"$<TARGET_FILE:${tgt}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${var} ${runner} PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${tgt}> PARENT_SCOPE)
  endif()
endfunction()

function(zeb_add_test)
  cmake_parse_arguments(T "SANDBOX" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_SANDBOX AND CMAKE_CROSSCOMPILING)
    # The board's build (cmake/toolchain-armel.cmake): the twin root comes
    # from the build machine's build, the test runs in it under the emulator,
    # which sees the armel libraries read-only; the twin's preload libraries
    # are the build machine's and stay out of the emulated program.
    add_test(NAME ${T_NAME}
             COMMAND ${ZEB_SANDBOX_RUN} --build ${ZEB_HOST_BUILD_DIR} --ro-bind ${ZEB_ARMEL_SYSROOT}
                     -- ${CMAKE_CROSSCOMPILING_EMULATOR} -U LD_PRELOAD $<TARGET_FILE:${T_NAME}>)
  elseif(T_SANDBOX)
    add_test(NAME ${T_NAME}
             COMMAND ${ZEB_SANDBOX_RUN} --build ${CMAKE_BINARY_DIR} -- $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# zeb_add_script_test(NAME name COMMAND ... [LABELS ...] [TIMEOUT s] [COST s])
#   A test that is a script (system tests driving whole twins). COST is the
#   test's usual running time: a fresh checkout has no timing record yet, and
#   ctest -j starts the costliest tests first, so the long twin tests do not
#   end up running alone at the end.
function(zeb_add_script_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;COST" "COMMAND;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS system)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77
                       ENVIRONMENT "ZEB_BUILD_DIR=${CMAKE_BINARY_DIR};ZEB_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# zeb_add_fuzz(NAME name SOURCES ... [LIBS ...] [CORPUS dir])
#   A fuzz target defines LLVMFuzzerTestOneInput. In the fuzz preset (clang,
#   ZEB_FUZZ=ON) it is a libFuzzer binary run for a short, bounded time; in the
#   normal build the same target is linked with a small driver that replays the
#   corpus and a fixed number of pseudo-random mutations, so every build runs it.
function(zeb_add_fuzz)
  cmake_parse_arguments(T "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZEB_FUZZ)
    add_executable(${T_NAME} ${T_SOURCES})
    target_compile_options(${T_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${T_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    set(args -runs=200000 -max_total_time=30)
    if(T_CORPUS)
      list(APPEND args ${T_CORPUS})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${args})
  else()
    add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_CORPUS})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
