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
  if(T_SANDBOX)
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
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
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
