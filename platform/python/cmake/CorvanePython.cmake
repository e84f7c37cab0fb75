# Helpers for CPython extension modules built on platform/python: included by every folder that
# builds a module or runs pytest (components are configured in path order, so client folders come
# before this one).
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter whose headers and library are used")
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter Development)

# corvane_python_module(<target> <module name> SOURCES ... [DEPS ...])
#   A CPython extension module for the stable ABI: <module name>.abi3.so, no libpython linked in,
#   only the module's entry point exported.
function(corvane_python_module target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".abi3.so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# corvane_pytest(<name> DIR <tests folder> MODULES <module targets...> [ARGS <pytest arguments...>])
#   Runs Debian's pytest over a folder (or what ARGS select in it) with the built modules on
#   PYTHONPATH. In a sanitizer build
#   the interpreter (not instrumented) runs with the ASan runtime preloaded, leak detection off
#   (the interpreter keeps its own objects until exit).
function(corvane_pytest name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR" "MODULES;ARGS" ${ARGN})
  set(dirs "")
  foreach(m ${A_MODULES})
    list(APPEND dirs $<TARGET_FILE_DIR:${m}>)
  endforeach()
  list(JOIN dirs ":" pypath)
  set(env "PYTHONPATH=${pypath}" "PYTHONDONTWRITEBYTECODE=1" "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(CORVANE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${asan}:${ubsan}"
      # The interpreter's own leaks are let through, and only those (see cpython-leaks.supp).
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:malloc_context_size=2"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cpython-leaks.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_pytest.py -q -p no:cacheprovider ${A_DIR}
            ${A_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 LABELS python)
endfunction()

