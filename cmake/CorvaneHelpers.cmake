# Some targets' sources take 2.5 to 4 GB each to compile under the sanitizers: the runtime's
# batched test sources, the client, the local cluster and the end-to-end tests. They
# are marked HEAVY and compile in one pool, one job per 5 GB of the machine's memory, beside the
# other sources, so that a parallel build of a fresh clone is never killed for memory.
cmake_host_system_information(RESULT _corvane_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _corvane_heavy_jobs "${_corvane_mem_mib} / 5120")
if(_corvane_heavy_jobs LESS 1)
  set(_corvane_heavy_jobs 1)
endif()
# Several builds sharing one machine can each take a part of it.
set(CORVANE_HEAVY_JOBS "${_corvane_heavy_jobs}" CACHE STRING "parallel jobs of the heavy sources")
set(_corvane_heavy_jobs "${CORVANE_HEAVY_JOBS}")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS corvane_heavy=${_corvane_heavy_jobs})

# corvane_heavy_compile(<target>...): the targets' sources compile in the pool of heavy sources.
function(corvane_heavy_compile)
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      set_property(TARGET ${t} PROPERTY JOB_POOL_COMPILE corvane_heavy)
    endif()
  endforeach()
endfunction()

# Unity batches. The sources of a target mostly include the same headers (the wire templates, the
# actors, Asio's coroutines, fmt and spdlog) and each instantiates, instruments and optimises the
# same templates again; compiled a batch at a time as one translation unit, they do that once per
# batch. The cost: a change to one source recompiles its whole batch. CORVANE_UNITY=OFF compiles
# every source on its own (for a session of edits to one file).
option(CORVANE_UNITY "Compile the sources of each library and test program in unity batches" ON)
# The batch of a library that names none: at -Og under the sanitizers a batch of this many of the
# project's ordinary sources stays under 3 GB.
set(CORVANE_UNITY_BATCH 8 CACHE STRING "sources per unity batch of a library that names no UNITY")

# corvane_unity(<target> <n>): the target's sources compile n at a time as one translation unit
# (0: all in one). Names at file scope (anonymous namespaces included) must differ between the
# files of a batch; a source that cannot share one is marked SKIP_UNITY_BUILD_INCLUSION, and
# sources with compile options of their own (generated code) compile apart anyway.
function(corvane_unity target n)
  if(NOT CORVANE_UNITY OR n STREQUAL "OFF")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${n})
  # In a batch every source is an included file, so GCC takes its internal types for types of a
  # header and warns when a template instantiated on them has linkage.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# corvane_library(<target> [ALIAS <ns::name>] [HEAVY] [UNITY <n>|OFF] [APART ...] SOURCES ...
#                 [DEPS ...] [PRIVATE_DEPS ...])
#   A library with its public headers under include/. Header-only when SOURCES is empty.
#   HEAVY: its sources compile in the pool of heavy sources.
#   UNITY n: the sources compile n at a time as one translation unit (0: all in one, OFF: each on
#   its own); CORVANE_UNITY_BATCH when not given, each on its own for a HEAVY library (its
#   sources take 2.5 GB and more each).
#   APART: sources (of SOURCES) that compile on their own all the same: those that take 1.5 GB or
#   more alone, which a batch would take past 3.5 GB.
function(corvane_library target)
  cmake_parse_arguments(A "HEAVY" "ALIAS;UNITY" "SOURCES;DEPS;PRIVATE_DEPS;APART" ${ARGN})
  corvane_pch_collect()
  if(A_SOURCES)
    add_library(${target} STATIC ${A_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    if(A_HEAVY)
      corvane_heavy_compile(${target})
    endif()
    if(DEFINED A_UNITY)
      corvane_unity(${target} ${A_UNITY})
    elseif(NOT A_HEAVY)
      corvane_unity(${target} ${CORVANE_UNITY_BATCH})
    endif()
    if(A_APART)
      set_source_files_properties(${A_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(A_ALIAS)
    add_library(${A_ALIAS} ALIAS ${target})
  endif()
endfunction()

# corvane_test(<target> [HEAVY] SOURCES ... [DEPS ...] [INCLUDES ...] [LINK_OPTIONS ...] [LABELS ...]
#              [UNITY <n>])
#   A GoogleTest program registered with CTest (one CTest entry per test case).
#   INCLUDES: include folders of the program's own (test helpers of another folder, fixtures).
#   UNITY n: the sources are compiled n at a time as one translation unit (0: all in one, OFF:
#   each on its own); all in one when not given, each on its own for a HEAVY program.
function(corvane_test target)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "HEAVY" "UNITY" "SOURCES;DEPS;LABELS;INCLUDES;LINK_OPTIONS" ${ARGN})
  corvane_pch_collect()
  add_executable(${target} ${A_SOURCES})
  if(A_HEAVY)
    corvane_heavy_compile(${target})
  endif()
  if(A_INCLUDES)
    target_include_directories(${target} PRIVATE ${A_INCLUDES})
  endif()
  if(A_LINK_OPTIONS)
    target_link_options(${target} PRIVATE ${A_LINK_OPTIONS})
  endif()
  if(DEFINED A_UNITY)
    corvane_unity(${target} ${A_UNITY})
  elseif(NOT A_HEAVY)
    corvane_unity(${target} 0)
  endif()
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  set(props ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# corvane_test_property(<target> <property> <value> <test>...)
#   The named CTest entries of a corvane_test program (GoogleTest names, Suite.Case) get the CTest
#   property <property> = <value>. The entries exist only once the program's tests are discovered,
#   so the property is set from a file that CTest reads after the discovered list.
function(corvane_test_property target property value)
  if(NOT CORVANE_TESTS OR NOT TARGET ${target})
    return()
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${property}_${value}.cmake")
  set(body "")
  foreach(t IN LISTS ARGN)
    string(APPEND body "set_tests_properties([==[${t}]==] PROPERTIES ${property} [==[${value}]==])\n")
  endforeach()
  file(WRITE "${file}" "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# corvane_test_lock(<target> <lock> <test>...)
#   The named entries hold the CTest resource lock <lock>: entries that need one resource of the
#   machine (a fixed port) never run at the same time under ctest -j.
function(corvane_test_lock target lock)
  corvane_test_property(${target} RESOURCE_LOCK ${lock} ${ARGN})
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
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
endfunction()

# corvane_fuzz(<target> TEST <ctest name> SOURCES <harness>... [TARGETS <cmake targets>...]
#              [INCLUDES ...] [LIBS ...] [FLAGS ...] [LINK_ONLY <sources>...] [LEFT_OUT <sources>...]
#              [RUNS n] [MAX_LEN n] [COMMENT text])
#   A coverage-guided fuzz target and its short CTest run. libFuzzer needs clang 19 (the project's
#   g++ has none), so the fuzzer is compiled by a custom command, and the target and its CTest entry
#   exist only where clang++-19 is installed.
#   - SOURCES: the harness (the component's fuzz/ folder).
#   - TARGETS: the project's libraries under test. Their sources, include folders (public and
#     private) and those of every project library they link, directly or not, are compiled into the
#     fuzzer, so a harness never repeats a source list. Outside libraries come through LIBS (e.g.
#     -lfmt -lsodium). Every object is rebuilt when a header it includes changes.
#   - The CTest entry runs RUNS inputs (default 100,000) from seed 1, inputs up to MAX_LEN bytes
#     (default 2048), over the committed seeds in fuzz/seeds; new corpus entries go to the build
#     tree. A campaign by hand: run the binary `<build>/<component>/<target>er` with -runs=N.
#   - LINK_ONLY: sources of those libraries that the fuzzer only links and its inputs never run
#     (sockets, clients of outside services). They compile without optimisation (-O0; the rest at
#     -O1, which the runs need): the same sanitizer checks and coverage in a third of the time. A
#     source stays at -O1 while another fuzzer that compiles it does not name it.
#   - LEFT_OUT: sources of those libraries that the fuzzer neither runs nor links: no object the
#     fuzzer links refers to them. They are not compiled for it (nor at all while no other fuzzer
#     compiles them); one that was needed after all fails the link with its undefined symbols.
#   Targets are resolved at the end of the configuration, when every library exists.
#   Debug information is line tables only: enough for file:line in the sanitizers' reports.
#   The objects compile in parallel with the rest of the build and the fuzzer is linked from them.
#   Every source compiles once for all fuzzers: a library's source (collected through TARGETS or
#   named in SOURCES) with its own library's include folders, and every source with the same
#   options, those of all fuzzers (FLAGS) together. With CORVANE_UNITY a library's sources compile
#   in unity batches, as the library's own do (see _corvane_fuzz_unity_group): each batch parses
#   the headers and instantiates, instruments and optimises their templates once.
function(corvane_fuzz target)
  cmake_parse_arguments(A "" "TEST;COMMENT;RUNS;MAX_LEN" "SOURCES;TARGETS;INCLUDES;LIBS;FLAGS;LINK_ONLY;LEFT_OUT" ${ARGN})
  find_program(CORVANE_CLANG19 NAMES clang++-19)
  if(NOT CORVANE_TESTS OR NOT CORVANE_FUZZ OR NOT CORVANE_CLANG19)
    return()
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 100000)
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 2048)
  endif()
  foreach(kind SOURCES LINK_ONLY LEFT_OUT)
    set(absolute "")
    foreach(src ${A_${kind}})
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND absolute ${abs})
    endforeach()
    set_property(GLOBAL PROPERTY CORVANE_FUZZ_${target}_${kind} "${absolute}")
  endforeach()
  foreach(key TEST COMMENT RUNS MAX_LEN TARGETS INCLUDES LIBS FLAGS)
    set_property(GLOBAL PROPERTY CORVANE_FUZZ_${target}_${key} "${A_${key}}")
  endforeach()
  set_property(GLOBAL PROPERTY CORVANE_FUZZ_${target}_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY CORVANE_FUZZ_${target}_BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_property(declared GLOBAL PROPERTY _CORVANE_FUZZ_TARGETS)
  if(NOT declared)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _corvane_fuzz_define_all)
  endif()
  set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_TARGETS ${target})
endfunction()

# _corvane_fuzz_index(<directory>): records the project library that compiles each source (.cpp,
# .cc) of the directory and of the directories below it, as _CORVANE_FUZZ_OWNER_<hash of path>.
function(_corvane_fuzz_index dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(tgt ${targets})
    get_target_property(type ${tgt} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(tdir ${tgt} SOURCE_DIR)
    get_target_property(srcs ${tgt} SOURCES)
    foreach(src ${srcs})
      if(src MATCHES "\\.(cpp|cc)$" AND NOT src MATCHES "\\$<")
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${tdir})
        string(MD5 key "${abs}")
        get_property(owner GLOBAL PROPERTY _CORVANE_FUZZ_OWNER_${key})
        if(NOT owner)
          set_property(GLOBAL PROPERTY _CORVANE_FUZZ_OWNER_${key} ${tgt})
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _corvane_fuzz_index(${sub})
  endforeach()
endfunction()

# Every fuzzer once all libraries exist: first what all of them share (the options of every fuzzer,
# the generated headers, which library compiles which source, which sources only complete the
# link of every fuzzer that compiles them), then each fuzzer.
function(_corvane_fuzz_define_all)
  _corvane_fuzz_index(${PROJECT_SOURCE_DIR})
  get_property(fuzzers GLOBAL PROPERTY _CORVANE_FUZZ_TARGETS)
  set(flags "")
  set(generated "")
  foreach(target ${fuzzers})
    get_property(f GLOBAL PROPERTY CORVANE_FUZZ_${target}_FLAGS)
    list(APPEND flags ${f})
    get_property(sources GLOBAL PROPERTY CORVANE_FUZZ_${target}_SOURCES)
    get_property(targets GLOBAL PROPERTY CORVANE_FUZZ_${target}_TARGETS)
    set(lib_sources "")
    set(complete TRUE)
    foreach(tgt ${targets})
      if(NOT TARGET ${tgt})
        set(complete FALSE)
      endif()
    endforeach()
    if(complete)
      _corvane_fuzz_closure(lib_sources lib_includes ${targets})
    endif()
    get_property(link_only GLOBAL PROPERTY CORVANE_FUZZ_${target}_LINK_ONLY)
    get_property(left_out GLOBAL PROPERTY CORVANE_FUZZ_${target}_LEFT_OUT)
    set(compiled ${sources} ${lib_sources})
    list(REMOVE_DUPLICATES compiled)
    if(left_out)
      list(REMOVE_ITEM compiled ${left_out})
    endif()
    set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_COMPILED ${compiled})
    foreach(src ${compiled})
      # Generated sources (protobuf) come with headers that other sources include.
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${src} NORMALIZE in_build)
      if(in_build)
        list(APPEND generated ${src})
      endif()
      string(MD5 key "${src}")
      if(src IN_LIST link_only)
        set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_LINK_ONLY_${key} ${target})
      else()
        set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_RUN_${key} ${target})
      endif()
    endforeach()
    foreach(kind LINK_ONLY LEFT_OUT)
      get_property(named GLOBAL PROPERTY CORVANE_FUZZ_${target}_${kind})
      foreach(src ${named})
        if(NOT EXISTS ${src})
          message(FATAL_ERROR "corvane_fuzz(${target}): ${kind} ${src} does not exist")
        endif()
      endforeach()
    endforeach()
    foreach(src ${link_only})
      if(src IN_LIST left_out)
        message(FATAL_ERROR "corvane_fuzz(${target}): ${src} is both LINK_ONLY and LEFT_OUT")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES flags)
  list(REMOVE_DUPLICATES generated)
  _corvane_fuzz_batches()
  foreach(target ${fuzzers})
    _corvane_fuzz_define(${target} "${flags}" "${generated}")
  endforeach()
endfunction()

# _corvane_fuzz_unity_group(<out> <source>): the batch group of a compiled source, empty for one
# that compiles on its own. Sources of one library that the same fuzzers compile at the same level
# of optimisation form a group: every fuzzer that links a batch of the group runs or links every
# source in it, and needs nothing it would not need with the sources apart. A source its library
# compiles on its own (a library without unity batches, SKIP_UNITY_BUILD_INCLUSION, options of
# its own, generated code) compiles on its own here too, as does the harness.
function(_corvane_fuzz_unity_group out src)
  set(${out} "" PARENT_SCOPE)
  string(MD5 key "${src}")
  get_property(owner GLOBAL PROPERTY _CORVANE_FUZZ_OWNER_${key})
  if(NOT owner)
    return()
  endif()
  get_target_property(unity ${owner} UNITY_BUILD)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${src} NORMALIZE in_build)
  if(NOT unity OR in_build)
    return()
  endif()
  get_target_property(dir ${owner} SOURCE_DIR)
  get_source_file_property(skip ${src} DIRECTORY ${dir} SKIP_UNITY_BUILD_INCLUSION)
  get_source_file_property(options ${src} DIRECTORY ${dir} COMPILE_OPTIONS)
  if(skip OR options)
    return()
  endif()
  get_property(link_only GLOBAL PROPERTY _CORVANE_FUZZ_LINK_ONLY_${key})
  get_property(run GLOBAL PROPERTY _CORVANE_FUZZ_RUN_${key})
  set(fuzzers ${run} ${link_only})
  list(SORT fuzzers)
  list(REMOVE_DUPLICATES fuzzers)
  if(run)
    set(level run)
  else()
    set(level link)
  endif()
  set(${out} "${owner}|${level}|${fuzzers}" PARENT_SCOPE)
endfunction()

# _corvane_fuzz_batches(): the unity batches of the fuzzers' sources (with CORVANE_UNITY), at most
# CORVANE_UNITY_BATCH sources each, a group's sources in the order they were collected; each
# source's batch is recorded as _CORVANE_FUZZ_BATCH_<hash of path> (a batch of one is none).
function(_corvane_fuzz_batches)
  if(NOT CORVANE_UNITY)
    return()
  endif()
  get_property(compiled GLOBAL PROPERTY _CORVANE_FUZZ_COMPILED)
  list(REMOVE_DUPLICATES compiled)
  set(groups "")
  foreach(src ${compiled})
    _corvane_fuzz_unity_group(group ${src})
    if(group)
      string(MD5 gkey "${group}")
      list(APPEND groups ${gkey})
      set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_GROUP_${gkey} ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES groups)
  foreach(gkey ${groups})
    get_property(members GLOBAL PROPERTY _CORVANE_FUZZ_GROUP_${gkey})
    list(LENGTH members n)
    set(start 0)
    while(start LESS n)
      list(SUBLIST members ${start} ${CORVANE_UNITY_BATCH} batch)
      list(LENGTH batch size)
      if(size GREATER 1)
        foreach(src ${batch})
          string(MD5 key "${src}")
          set_property(GLOBAL PROPERTY _CORVANE_FUZZ_BATCH_${key} "${batch}")
        endforeach()
      endif()
      math(EXPR start "${start} + ${CORVANE_UNITY_BATCH}")
    endwhile()
  endforeach()
endfunction()

# Sources (.cpp) and include folders of a project library and of every project
# library it links; outside libraries are skipped (they come through LIBS).
function(_corvane_fuzz_collect tgt)
  if(NOT TARGET ${tgt})
    return()
  endif()
  get_target_property(aliased ${tgt} ALIASED_TARGET)
  if(aliased)
    set(tgt ${aliased})
  endif()
  get_target_property(imported ${tgt} IMPORTED)
  if(imported)
    return()
  endif()
  get_property(seen GLOBAL PROPERTY _CORVANE_FUZZ_SEEN)
  if(tgt IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_SEEN ${tgt})
  get_target_property(dir ${tgt} SOURCE_DIR)
  get_target_property(type ${tgt} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(srcs ${tgt} SOURCES)
    foreach(src ${srcs})
      if(src MATCHES "\\.(cpp|cc)$" AND NOT src MATCHES "\\$<")
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
        set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_SOURCES ${abs})
      endif()
    endforeach()
    get_target_property(incs ${tgt} INCLUDE_DIRECTORIES)
    get_target_property(links ${tgt} LINK_LIBRARIES)
  else()
    set(incs "")
    set(links "")
  endif()
  get_target_property(iincs ${tgt} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(ilinks ${tgt} INTERFACE_LINK_LIBRARIES)
  foreach(inc ${incs} ${iincs})
    if(inc AND NOT inc MATCHES "NOTFOUND$" AND NOT inc MATCHES "\\$<")
      set_property(GLOBAL APPEND PROPERTY _CORVANE_FUZZ_INCLUDES ${inc})
    endif()
  endforeach()
  foreach(dep ${links} ${ilinks})
    if(dep AND NOT dep MATCHES "NOTFOUND$" AND NOT dep MATCHES "\\$<")
      _corvane_fuzz_collect(${dep})
    endif()
  endforeach()
endfunction()

# _corvane_fuzz_closure(<out sources> <out includes> <target>...): the sources and include folders
# of the project libraries the targets link, directly or not.
function(_corvane_fuzz_closure out_sources out_includes)
  set_property(GLOBAL PROPERTY _CORVANE_FUZZ_SEEN "")
  set_property(GLOBAL PROPERTY _CORVANE_FUZZ_SOURCES "")
  set_property(GLOBAL PROPERTY _CORVANE_FUZZ_INCLUDES "")
  foreach(tgt ${ARGN})
    _corvane_fuzz_collect(${tgt})
  endforeach()
  get_property(sources GLOBAL PROPERTY _CORVANE_FUZZ_SOURCES)
  get_property(includes GLOBAL PROPERTY _CORVANE_FUZZ_INCLUDES)
  list(REMOVE_DUPLICATES includes)
  set(${out_sources} "${sources}" PARENT_SCOPE)
  set(${out_includes} "${includes}" PARENT_SCOPE)
endfunction()

# _corvane_fuzz_object(<out object> <sources> <include folders> <flags> <generated files>): the
# custom command that compiles one source, or a unity batch of sources as one translation unit,
# with the fuzzers' options, after the generated files (headers made with them) exist. A source
# or batch compiled with the same include folders and flags for another fuzzer already has its
# command: its object is shared.
function(_corvane_fuzz_object out sources includes flags generated)
  string(MD5 key "${sources}|${flags}|${includes}")
  string(SUBSTRING ${key} 0 12 key)
  list(GET sources 0 first)
  get_filename_component(name ${first} NAME_WE)
  list(LENGTH sources count)
  if(count GREATER 1)
    set(name ${name}-batch)
  endif()
  set(obj ${CMAKE_BINARY_DIR}/fuzz-objects/${name}-${key}.o)
  set(${out} ${obj} PARENT_SCOPE)
  get_property(done GLOBAL PROPERTY _CORVANE_FUZZ_OBJECT_${key})
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY _CORVANE_FUZZ_OBJECT_${key} TRUE)
  set(shown "")
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    list(APPEND shown ${rel})
  endforeach()
  list(JOIN shown " " shown)
  if(count GREATER 1)
    set(src ${CMAKE_BINARY_DIR}/fuzz-objects/${name}-${key}.cpp)
    set(text "// The fuzzers' unity batch of ${shown}.\n")
    foreach(s ${sources})
      string(APPEND text "#include \"${s}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${src} CONTENT "${text}" @ONLY)
  else()
    set(src ${first})
  endif()
  string(MD5 source_key "${first}")
  get_property(link_only GLOBAL PROPERTY _CORVANE_FUZZ_LINK_ONLY_${source_key})
  get_property(run GLOBAL PROPERTY _CORVANE_FUZZ_RUN_${source_key})
  if(link_only AND NOT run)
    set(opt -O0)
  else()
    set(opt -O1)
  endif()
  set(args "")
  foreach(dir ${includes})
    list(APPEND args -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CORVANE_CLANG19} -std=c++23 -gline-tables-only ${opt} -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${flags} ${args} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${sources} ${generated}
    DEPFILE ${obj}.d
    COMMENT "Compiling ${shown} for the fuzzers"
    VERBATIM)
endfunction()

function(_corvane_fuzz_define target flags generated)
  foreach(key TEST COMMENT RUNS MAX_LEN TARGETS INCLUDES LIBS SOURCES LEFT_OUT SOURCE_DIR BINARY_DIR)
    get_property(A_${key} GLOBAL PROPERTY CORVANE_FUZZ_${target}_${key})
  endforeach()
  foreach(tgt ${A_TARGETS})
    if(NOT TARGET ${tgt})
      message(WARNING "corvane_fuzz(${target}): ${tgt} is not built in this configuration; fuzzer skipped")
      return()
    endif()
  endforeach()
  _corvane_fuzz_closure(lib_sources lib_includes ${A_TARGETS})
  get_property(libraries GLOBAL PROPERTY _CORVANE_FUZZ_SEEN)
  # The harness sees every include folder collected; a library's source named with it compiles as
  # the library's own sources do.
  set(includes ${A_INCLUDES} ${lib_includes})
  set(objects "")
  foreach(src ${A_SOURCES})
    if(src IN_LIST A_LEFT_OUT)
      continue()
    endif()
    string(MD5 key "${src}")
    get_property(owner GLOBAL PROPERTY _CORVANE_FUZZ_OWNER_${key})
    get_property(batch GLOBAL PROPERTY _CORVANE_FUZZ_BATCH_${key})
    if(batch)
      set(src "${batch}")
    endif()
    if(owner)
      _corvane_fuzz_closure(unused own_includes ${owner})
      _corvane_fuzz_object(obj "${src}" "${own_includes}" "${flags}" "${generated}")
    else()
      _corvane_fuzz_object(obj ${src} "${includes}" "${flags}" "${generated}")
    endif()
    list(APPEND objects ${obj})
  endforeach()
  # A library's sources see the include folders of that library and of what it links, as in the
  # library's own build.
  foreach(lib ${libraries})
    _corvane_fuzz_closure(all_sources own_includes ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(srcs ${lib} SOURCES)
    foreach(src ${srcs})
      if(src MATCHES "\\.(cpp|cc)$" AND NOT src MATCHES "\\$<")
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
        if(abs IN_LIST A_LEFT_OUT)
          continue()
        endif()
        string(MD5 key "${abs}")
        get_property(batch GLOBAL PROPERTY _CORVANE_FUZZ_BATCH_${key})
        if(batch)
          set(abs "${batch}")
        endif()
        _corvane_fuzz_object(obj "${abs}" "${own_includes}" "${flags}" "${generated}")
        list(APPEND objects ${obj})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES objects)
  # lld, as for the rest of the build: it links the largest fuzzer in a fifth of GNU ld's time.
  set(_corvane_fuzz_linker "")
  if(CORVANE_LLD AND CORVANE_LLD_PROGRAM)
    set(_corvane_fuzz_linker -fuse-ld=lld)
  endif()
  set(bin ${A_BINARY_DIR}/${target}er)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CORVANE_CLANG19} -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${_corvane_fuzz_linker} ${objects} ${A_LIBS} -o ${bin}
    DEPENDS ${objects}
    COMMENT "${A_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${bin})
  file(MAKE_DIRECTORY ${A_BINARY_DIR}/fuzz-corpus)
  add_test(NAME ${A_TEST}
    COMMAND ${bin} -runs=${A_RUNS} -seed=1 -max_len=${A_MAX_LEN} -timeout=20 -rss_limit_mb=2048
            ${A_BINARY_DIR}/fuzz-corpus ${A_SOURCE_DIR}/fuzz/seeds)
  set_tests_properties(${A_TEST} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

include(CorvanePrecompiledHeaders)
