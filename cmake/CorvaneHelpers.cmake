# corvane_library(<target> [ALIAS <ns::name>] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A library with its public headers under include/. Header-only when SOURCES is empty.
function(corvane_library target)
  cmake_parse_arguments(A "" "ALIAS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${target} STATIC ${A_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(A_ALIAS)
    add_library(${A_ALIAS} ALIAS ${target})
  endif()
endfunction()

# corvane_test(<target> SOURCES ... [DEPS ...] [LABELS ...])
#   A GoogleTest program registered with CTest (one CTest entry per test case).
function(corvane_test target)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  set(props ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# corvane_bench(<target> SOURCES ... [DEPS ...])
function(corvane_bench target)
  if(NOT CORVANE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# corvane_fuzz(<target> TEST <ctest name> SOURCES ... [INCLUDES ...] [LIBS ...] [WATCH <globs>...]
#              [FLAGS ...] [COMMENT text])
#   A short coverage-guided fuzz run. libFuzzer needs clang 19 (the project's g++ has none), so the
#   fuzzer is compiled by a custom command and the CTest entry (100,000 runs from seed 1 over the
#   committed seeds in fuzz/seeds) exists only where clang++-19 is installed. New corpus entries go
#   to the build tree; the committed seeds are only read.
function(corvane_fuzz target)
  cmake_parse_arguments(A "" "TEST;COMMENT" "SOURCES;INCLUDES;LIBS;WATCH;FLAGS" ${ARGN})
  find_program(CORVANE_CLANG19 NAMES clang++-19)
  if(NOT CORVANE_TESTS OR NOT CORVANE_CLANG19)
    return()
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${target}er)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${A_WATCH})
  set(includes "")
  foreach(dir ${A_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CORVANE_CLANG19} -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${A_FLAGS} ${includes} ${A_SOURCES} ${A_LIBS} -o ${bin}
    DEPENDS ${A_SOURCES} ${headers}
    COMMENT "${A_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${bin})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus)
  add_test(NAME ${A_TEST}
    COMMAND ${bin} -runs=100000 -seed=1 -max_len=2048 -timeout=20
            ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds)
  set_tests_properties(${A_TEST} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
