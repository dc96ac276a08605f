if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# vexa_include_order_violations(<root> <subsystems> <out-var>)
# Reads every C++ file under <root>/src, tools, tests and bench and lists each
# `#include "<subsystem>/..."` that points up the order, one line per violation.
#   src/<sub>/...             may include <sub> and the subsystems before it; a folder of src/
#                             that is not in the list is a violation of its own
#   tests/<sub>/, bench/<sub>/  the same as src/<sub>
#   tests/support/            the fixture library, which links the engine: base and engine
#   tools/ and other folders  sit above every subsystem
# Where VEXA_DEPS_<sub> is defined (the subsystems library <sub> names, written at configure
# time), a file of src/<sub> may include another subsystem only if the library names it.
function(vexa_include_order_violations root subsystems out)
  set(_found)
  list(LENGTH subsystems _top)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${root}
       ${root}/src/*.h ${root}/src/*.cpp ${root}/tools/*.h ${root}/tools/*.cpp
       ${root}/tests/*.h ${root}/tests/*.cpp ${root}/bench/*.h ${root}/bench/*.cpp)
  list(SORT _files)
  foreach(f IN LISTS _files)
    string(REGEX MATCH "^([a-z]+)/([^/]+)/" _m "${f}")
    set(_area "${CMAKE_MATCH_1}")
    set(_folder "${CMAKE_MATCH_2}")
    set(_owner "")
    if(_area STREQUAL "src" OR _area STREQUAL "tests" OR _area STREQUAL "bench")
      if(_area STREQUAL "tests" AND _folder STREQUAL "support")
        set(_owner engine)
      elseif(_folder IN_LIST subsystems)
        set(_owner ${_folder})
      elseif(_area STREQUAL "src")
        list(APPEND _found "${f}: src/${_folder} is not in VEXA_SUBSYSTEMS")
        continue()
      endif()
    endif()
    if(_owner)
      list(FIND subsystems ${_owner} _rank)
    else()
      set(_rank ${_top})
    endif()
    file(STRINGS ${root}/${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(l IN LISTS _lines)
      string(REGEX MATCH "\"(([a-z]+)/[^\"]*)\"" _inc "${l}")
      set(_path "${CMAKE_MATCH_1}")
      set(_sub "${CMAKE_MATCH_2}")
      list(FIND subsystems "${_sub}" _r)
      if(_r GREATER _rank)
        list(APPEND _found "${f}: includes \"${_path}\", but ${_sub} comes after ${_owner}")
      elseif(_area STREQUAL "src" AND NOT _sub STREQUAL _owner AND DEFINED VEXA_DEPS_${_owner}
             AND NOT _sub IN_LIST VEXA_DEPS_${_owner})
        list(APPEND _found "${f}: includes \"${_path}\", but vexa_${_owner} does not link vexa_${_sub} by name")
      endif()
    endforeach()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# As a script: cmake -DVEXA_ROOT=<source dir> [-DVEXA_DEPS_FILE=<build>/vexa-subsystem-deps.cmake]
# -P IncludeOrder.cmake checks the tree.
# With -DVEXA_SELF_TEST=<scratch dir> it first proves on a small tree that it reports what
# points up and nothing else.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/VexaSubsystems.cmake)
  if(VEXA_SELF_TEST)
    file(REMOVE_RECURSE ${VEXA_SELF_TEST})
    file(WRITE ${VEXA_SELF_TEST}/src/core/Good.cpp "#include \"core/Good.h\"\n#include \"engine/Log.h\"\n#include <vfs/NotOurs.h>\n")
    file(WRITE ${VEXA_SELF_TEST}/src/core/Bad.h "#pragma once\n  #  include \"vfs/VFileSystem.h\"\n#include \"base/FlagEnum.h\"\n")
    file(WRITE ${VEXA_SELF_TEST}/src/extra/Lost.cpp "int lost;\n")
    file(WRITE ${VEXA_SELF_TEST}/tests/support/Fixture.h "#include \"core/VexaCore.h\"\n#include \"base/FlagEnum.h\"\n")
    file(WRITE ${VEXA_SELF_TEST}/tests/net/NetTest.cpp "#include \"lua/LuaScriptMgr.h\"\n#include \"support/Fixture.h\"\n")
    file(WRITE ${VEXA_SELF_TEST}/tools/vexa/main.cpp "#include \"lua/LuaScriptMgr.h\"\n")
    set(VEXA_DEPS_core engine)
    vexa_include_order_violations(${VEXA_SELF_TEST} "base;engine;core;vfs;net;lua" _got)
    unset(VEXA_DEPS_core)
    set(_want
        "src/core/Bad.h: includes \"vfs/VFileSystem.h\", but vfs comes after core"
        "src/core/Bad.h: includes \"base/FlagEnum.h\", but vexa_core does not link vexa_base by name"
        "src/extra/Lost.cpp: src/extra is not in VEXA_SUBSYSTEMS"
        "tests/net/NetTest.cpp: includes \"lua/LuaScriptMgr.h\", but lua comes after net"
        "tests/support/Fixture.h: includes \"core/VexaCore.h\", but core comes after engine")
    file(REMOVE_RECURSE ${VEXA_SELF_TEST})
    if(NOT _got STREQUAL _want)
      string(REPLACE ";" "\n  " _got "${_got}")
      message(FATAL_ERROR "The include-order check misreads its sample tree; it reported:\n  ${_got}")
    endif()
  endif()
  if(VEXA_DEPS_FILE)
    include(${VEXA_DEPS_FILE})
  endif()
  vexa_include_order_violations(${VEXA_ROOT} "${VEXA_SUBSYSTEMS}" _violations)
  if(_violations)
    list(LENGTH _violations _n)
    string(REPLACE ";" "\n  " _text "${_violations}")
    message(FATAL_ERROR "${_n} include(s) break the subsystem order (cmake/VexaSubsystems.cmake):\n  ${_text}")
  endif()
  message(STATUS "Every include follows the subsystem order: ${VEXA_SUBSYSTEMS}")
endif()
