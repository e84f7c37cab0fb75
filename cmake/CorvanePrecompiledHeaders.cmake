# Precompiled outside headers.
#
# Most sources include Asio, fmt, spdlog, GoogleTest and the same dozen standard headers, and
# every one of them parses those again before its own code starts. With CORVANE_PCH they are
# compiled once for each set of targets whose compile flags agree, and every target of the set
# reuses that one precompiled header (REUSE_FROM). Only outside headers are precompiled, never the
# project's own: a change to a project header rebuilds exactly what it rebuilt before.
#
# GCC takes a precompiled header only when the source is compiled with the same macros, the same
# -fpic/-fpie and the same kind of debug information (else it parses the header's text and warns).
# So targets are grouped by what decides their flags: the kind of target, its position-independence
# and visibility, its own definitions and options and those of the directory, and the definitions,
# options and features every library it links (directly or not) passes on. Warning options do not
# matter. The headers precompiled for a group follow from what it links: the standard library
# always, fmt, spdlog and GoogleTest where their libraries are linked, Asio where the project's
# Asio configuration (BOOST_ASIO_NO_DEPRECATED, from the runtime) is in effect.
#
# A precompiled header saves each source that uses it 2 to 12 s of parsing and costs 5 to 13 s
# and 100 to 190 MB of disk to make: a group of fewer than CORVANE_PCH_MIN_UNITS translation units
# is left without one.

set(_corvane_pch_default OFF)
if(CORVANE_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(_corvane_pch_default ON)
endif()
option(CORVANE_PCH "Precompile the outside headers once per set of targets with equal flags"
       ${_corvane_pch_default})
set(CORVANE_PCH_MIN_UNITS 6 CACHE STRING "fewest translation units of a group given a precompiled header")

set(_corvane_pch_std
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <expected>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
    <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(_corvane_pch_fmt <fmt/format.h>)
set(_corvane_pch_spdlog <spdlog/logger.h> <spdlog/sinks/dist_sink.h>)
set(_corvane_pch_asio
    <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
    <boost/asio/post.hpp> <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(_corvane_pch_gtest <gtest/gtest.h>)

find_program(CORVANE_ENV_PROGRAM env)
if(CORVANE_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND CORVANE_ENV_PROGRAM)
  # ccache hashes a precompiled header's use only with these: the header's macros are taken as
  # given and __TIME__ is ignored, and the preprocessed text names the header it stands for.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVANE_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros
                                  ${CMAKE_CXX_COMPILER_LAUNCHER})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()

# _corvane_pch_usage(<out> <target>): the compile requirements the target passes on, one entry
# "<property>:<value>" per definition, option and feature.
function(_corvane_pch_usage out target)
  set(flags "")
  foreach(p INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES)
    get_target_property(v "${target}" ${p})
    if(v)
      foreach(e IN LISTS v)
        list(APPEND flags "${p}:${e}")
      endforeach()
    endif()
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# _corvane_pch_remember(<imported target>): records what an outside library (and what it links)
# passes on, for the directories where its imported target is out of sight. Called at the end of
# each directory that defines targets, for the outside libraries its targets link.
function(_corvane_pch_remember name)
  if(NOT TARGET "${name}" OR name MATCHES "^::@")
    return()
  endif()
  get_target_property(imported "${name}" IMPORTED)
  get_property(known GLOBAL PROPERTY _CORVANE_PCH_KNOWN_${name} SET)
  if(NOT imported OR known)
    return()
  endif()
  _corvane_pch_usage(flags "${name}")
  get_target_property(includes "${name}" INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(links "${name}" INTERFACE_LINK_LIBRARIES)
  foreach(v includes links)
    if(NOT ${v})
      set(${v} "")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _CORVANE_PCH_KNOWN_${name} "${flags}")
  set_property(GLOBAL PROPERTY _CORVANE_PCH_INCLUDES_${name} "${includes}")
  set_property(GLOBAL PROPERTY _CORVANE_PCH_LINKS_${name} "${links}")
  foreach(l IN LISTS links)
    _corvane_pch_remember("${l}")
  endforeach()
endfunction()

# _corvane_pch_closure(<target>): appends the usage requirements of <target> and of what it passes
# on to _corvane_pch_flags, the outside libraries among them to _corvane_pch_libs and their include
# folders to _corvane_pch_includes (all in the caller's scope, as are _corvane_pch_seen and the
# list still to visit, _corvane_pch_pending).
macro(_corvane_pch_closure dep)
  set(_d "${dep}")
  if(TARGET "${_d}")
    get_target_property(_aliased "${_d}" ALIASED_TARGET)
    if(_aliased)
      set(_d "${_aliased}")
    endif()
    _corvane_pch_remember("${_d}")
  endif()
  get_property(_known GLOBAL PROPERTY _CORVANE_PCH_KNOWN_${_d} SET)
  if(_d MATCHES "^\\$<LINK_ONLY:" OR _d MATCHES "^::@")
    # Linked only, or the marks of where a link was declared: no compile requirement.
  elseif(_d IN_LIST _corvane_pch_seen)
  elseif(_known)
    # An outside library.
    list(APPEND _corvane_pch_seen "${_d}")
    list(APPEND _corvane_pch_libs "${_d}")
    get_property(_v GLOBAL PROPERTY _CORVANE_PCH_KNOWN_${_d})
    list(APPEND _corvane_pch_flags ${_v})
    get_property(_v GLOBAL PROPERTY _CORVANE_PCH_INCLUDES_${_d})
    list(APPEND _corvane_pch_includes ${_v})
    get_property(_v GLOBAL PROPERTY _CORVANE_PCH_LINKS_${_d})
    list(APPEND _corvane_pch_pending ${_v})
  elseif(_d MATCHES "::" AND NOT TARGET "${_d}")
    # An imported target nobody recorded: its flags are unknown.
    set(_corvane_pch_unknown TRUE)
  elseif(_d MATCHES "\\$<" OR NOT TARGET "${_d}")
    # A generator expression or a plain library: kept as written, it keeps groups apart.
    list(APPEND _corvane_pch_flags "link:${_d}")
  else()
    list(APPEND _corvane_pch_seen "${_d}")
    _corvane_pch_usage(_v "${_d}")
    list(APPEND _corvane_pch_flags ${_v})
    get_target_property(_links "${_d}" INTERFACE_LINK_LIBRARIES)
    if(_links)
      list(APPEND _corvane_pch_pending ${_links})
    endif()
  endif()
endmacro()

# _corvane_pch_units(<out> <target>): how many translation units the target compiles.
function(_corvane_pch_units out target)
  get_target_property(sources ${target} SOURCES)
  set(n 0)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.(cpp|cc|cxx)$")
      math(EXPR n "${n} + 1")
    endif()
  endforeach()
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity AND n GREATER 0)
    get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
    if(NOT batch OR batch EQUAL 0)
      set(n 1)
    else()
      math(EXPR n "(${n} + ${batch} - 1) / ${batch}")
    endif()
  endif()
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# _corvane_pch_group(<target>): files the target under the group of its flags.
function(_corvane_pch_group target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(filed ${target} CORVANE_PCH_FILED)
  if(disabled OR own OR reused OR filed)
    return()
  endif()
  _corvane_pch_units(units ${target})
  if(units EQUAL 0)
    return()
  endif()
  set(_corvane_pch_flags "type:${type}")
  foreach(p POSITION_INDEPENDENT_CODE CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN CXX_STANDARD
            CXX_EXTENSIONS COMPILE_DEFINITIONS COMPILE_FEATURES)
    get_target_property(v ${target} ${p})
    list(APPEND _corvane_pch_flags "${p}:${v}")
  endforeach()
  get_target_property(options ${target} COMPILE_OPTIONS)
  foreach(o IN LISTS options)
    if(NOT o MATCHES "^-W(no-)?[a-z0-9-]+(=.*)?$")
      list(APPEND _corvane_pch_flags "COMPILE_OPTIONS:${o}")
    endif()
  endforeach()
  get_target_property(dir ${target} SOURCE_DIR)
  get_property(dir_defs DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS)
  list(APPEND _corvane_pch_flags "dir:${dir_defs}")
  set(_corvane_pch_libs "")
  set(_corvane_pch_seen "")
  set(_corvane_pch_unknown FALSE)
  set(_corvane_pch_includes "")
  get_target_property(_corvane_pch_pending ${target} LINK_LIBRARIES)
  if(NOT _corvane_pch_pending)
    set(_corvane_pch_pending "")
  endif()
  while(_corvane_pch_pending)
    list(POP_FRONT _corvane_pch_pending dep)
    _corvane_pch_closure("${dep}")
  endwhile()
  if(_corvane_pch_unknown)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY CORVANE_PCH_FILED TRUE)
  list(SORT _corvane_pch_flags)
  list(REMOVE_DUPLICATES _corvane_pch_flags)

  set(headers ${_corvane_pch_std})
  if("fmt::fmt" IN_LIST _corvane_pch_libs)
    list(APPEND headers ${_corvane_pch_fmt})
  endif()
  if("spdlog::spdlog" IN_LIST _corvane_pch_libs)
    list(APPEND headers ${_corvane_pch_spdlog})
  endif()
  if("INTERFACE_COMPILE_DEFINITIONS:BOOST_ASIO_NO_DEPRECATED" IN_LIST _corvane_pch_flags)
    list(APPEND headers ${_corvane_pch_asio})
  endif()
  if("GTest::gtest" IN_LIST _corvane_pch_libs)
    list(APPEND headers ${_corvane_pch_gtest})
  endif()

  string(MD5 key "${_corvane_pch_flags}|${headers}")
  get_property(members GLOBAL PROPERTY _CORVANE_PCH_${key})
  if(NOT members)
    set_property(GLOBAL APPEND PROPERTY _CORVANE_PCH_GROUPS ${key})
    set_property(GLOBAL PROPERTY _CORVANE_PCH_${key}_HEADERS "${headers}")
    # What the group's header is compiled with: the first member's flags as its links pass them on.
    foreach(f IN LISTS _corvane_pch_flags)
      if(f MATCHES "^INTERFACE_(COMPILE_DEFINITIONS|COMPILE_OPTIONS|COMPILE_FEATURES):(.*)$")
        set_property(GLOBAL APPEND PROPERTY _CORVANE_PCH_${key}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY _CORVANE_PCH_${key}_INCLUDES "${_corvane_pch_includes}")
  endif()
  set_property(GLOBAL APPEND PROPERTY _CORVANE_PCH_${key} ${target})
  set_property(GLOBAL APPEND PROPERTY _CORVANE_PCH_${key}_UNITS ${units})
endfunction()

function(_corvane_pch_visit dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    _corvane_pch_group(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvane_pch_visit(${sub})
  endforeach()
endfunction()

function(_corvane_pch_visit_here)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    foreach(p LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${t} ${p})
      foreach(l IN LISTS links)
        _corvane_pch_remember("${l}")
      endforeach()
    endforeach()
  endforeach()
endfunction()

# corvane_pch_collect(): the outside libraries that the current directory's targets link are
# recorded at its end, where their imported targets (those of pkg-config among them) are in sight.
# Called by the helpers that define targets.
function(corvane_pch_collect)
  if(NOT CORVANE_PCH)
    return()
  endif()
  get_property(scheduled DIRECTORY PROPERTY _CORVANE_PCH_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY _CORVANE_PCH_SCHEDULED TRUE)
    cmake_language(DEFER CALL _corvane_pch_visit_here)
  endif()
endfunction()

# Once every target exists: one precompiled header per group. It is compiled by a target of its
# own, a library of one empty source (CMake makes a header only for a target with sources) with
# the flags of the group's first member: reusing the header of a member would make every other
# member wait for that one to be built whole (an executable's header is reused only once the
# executable is linked). Nothing links the library; it is built before the members are linked.
function(_corvane_pch_all)
  _corvane_pch_visit(${PROJECT_SOURCE_DIR})
  get_property(groups GLOBAL PROPERTY _CORVANE_PCH_GROUPS)
  set(made 0)
  set(empty ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  file(WRITE ${empty} "// The source of the targets that only compile a precompiled header.\n")
  foreach(key IN LISTS groups)
    get_property(members GLOBAL PROPERTY _CORVANE_PCH_${key})
    get_property(units GLOBAL PROPERTY _CORVANE_PCH_${key}_UNITS)
    get_property(headers GLOBAL PROPERTY _CORVANE_PCH_${key}_HEADERS)
    set(total 0)
    foreach(n IN LISTS units)
      math(EXPR total "${total} + ${n}")
    endforeach()
    if(total LESS CORVANE_PCH_MIN_UNITS)
      continue()
    endif()
    list(GET members 0 first)
    set(owner corvane_pch_${made})
    add_library(${owner} STATIC EXCLUDE_FROM_ALL ${empty})
    # Nothing is linked (the project's libraries are members themselves, and the outside ones may
    # be out of sight here): what the links pass on is given directly, the outside libraries'
    # include folders with it.
    foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES CXX_STANDARD CXX_STANDARD_REQUIRED
              CXX_EXTENSIONS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
      get_target_property(v ${first} ${p})
      if(NOT v STREQUAL "v-NOTFOUND")
        set_property(TARGET ${owner} PROPERTY ${p} "${v}")
      endif()
    endforeach()
    foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES)
      get_property(v GLOBAL PROPERTY _CORVANE_PCH_${key}_${p})
      if(v)
        set_property(TARGET ${owner} APPEND PROPERTY ${p} "${v}")
      endif()
    endforeach()
    get_property(includes GLOBAL PROPERTY _CORVANE_PCH_${key}_INCLUDES)
    if(includes)
      list(REMOVE_DUPLICATES includes)
      target_include_directories(${owner} SYSTEM PRIVATE ${includes})
    endif()
    get_target_property(dir ${first} SOURCE_DIR)
    get_property(dir_defs DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS)
    if(dir_defs)
      set_property(TARGET ${owner} APPEND PROPERTY COMPILE_DEFINITIONS ${dir_defs})
    endif()
    # An object library compiles position-independent code as a library does (-fPIC); the header
    # of executables is compiled as theirs (-fPIE).
    get_target_property(type ${first} TYPE)
    get_target_property(pic ${first} POSITION_INDEPENDENT_CODE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${owner} PROPERTY POSITION_INDEPENDENT_CODE OFF)
      if(pic)
        target_compile_options(${owner} PRIVATE -fPIE)
      endif()
    else()
      set_property(TARGET ${owner} PROPERTY POSITION_INDEPENDENT_CODE "${pic}")
    endif()
    set(wrapped "")
    foreach(h IN LISTS headers)
      list(APPEND wrapped "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
    endforeach()
    target_precompile_headers(${owner} PRIVATE ${wrapped})
    foreach(t IN LISTS members)
      target_precompile_headers(${t} REUSE_FROM ${owner})
    endforeach()
    math(EXPR made "${made} + 1")
  endforeach()
  list(LENGTH groups count)
  message(STATUS "Precompiled outside headers: ${made} of ${count} flag groups")
endfunction()

# The top directory's own targets are made by calls deferred to its end: the groups are formed
# after those (a call deferred from a deferred call runs after every call deferred before it).
function(_corvane_pch_after_all)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _corvane_pch_all)
endfunction()
if(CORVANE_PCH)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _corvane_pch_after_all)
endif()
