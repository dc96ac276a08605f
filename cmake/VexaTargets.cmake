# vexa_library(<name> [DEPS targets...])
# One static library per subsystem folder; every .cpp beside the CMakeLists belongs to it
# (sub-folders are added explicitly with SUBDIRS so a folder can be its own target).
# The subsystems among DEPS are recorded for the include-order check: a library includes
# only the subsystems it names.
function(vexa_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${ARG_SUBDIRS})
    file(GLOB _sub CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND _srcs ${_sub})
  endforeach()
  list(APPEND _srcs ${ARG_SOURCES})
  add_library(vexa_${name} STATIC ${_srcs})
  target_include_directories(vexa_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vexa_${name} PUBLIC ${ARG_DEPS})
  set(_named)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "^vexa_(.+)$" AND CMAKE_MATCH_1 IN_LIST VEXA_SUBSYSTEMS)
      list(APPEND _named ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY VEXA_SUBSYSTEM_DEPS "set(VEXA_DEPS_${name} \"${_named}\")\n")
endfunction()

# Writes what each subsystem library names (for IncludeOrder.cmake) once all are added.
function(vexa_write_subsystem_deps file)
  get_property(_text GLOBAL PROPERTY VEXA_SUBSYSTEM_DEPS)
  file(CONFIGURE OUTPUT ${file} CONTENT "${_text}")
endfunction()

# vexa_test_suite(<subsystem> DEPS targets...)
# One GoogleTest executable per tests/<subsystem> folder; each test case is its own ctest test.
function(vexa_test_suite sub)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Every suite may run a test server on the uninstrumented cpp-httplib: the sanitizer's excuse
  # for that library goes into each one.
  add_executable(vexa_${sub}_tests ${_srcs} ${PROJECT_SOURCE_DIR}/tests/SanitizerOptions.cpp)
  target_include_directories(vexa_${sub}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Tests that run the vexa tool or read the sample content find them through these.
  target_compile_definitions(vexa_${sub}_tests PRIVATE VEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEXA_BINARY_DIR_DEFAULT="${PROJECT_BINARY_DIR}")
  target_link_libraries(vexa_${sub}_tests PRIVATE ${ARG_DEPS} vexa_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(vexa_${sub}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VEXA_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vexa_flatbuffers(<target> schema.fbs...) generates <name>_generated.h beside the build tree.
function(vexa_flatbuffers target)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${_out})
  set(_headers)
  foreach(fbs ${ARGN})
    get_filename_component(_n ${fbs} NAME_WE)
    set(_h ${_out}/${_n}_generated.h)
    add_custom_command(OUTPUT ${_h}
      COMMAND flatbuffers::flatc --cpp --scoped-enums --no-warnings -o ${_out} ${CMAKE_CURRENT_SOURCE_DIR}/${fbs}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${fbs} flatbuffers::flatc
      COMMENT "flatc ${fbs}")
    list(APPEND _headers ${_h})
  endforeach()
  add_custom_target(${target}_fbs DEPENDS ${_headers})
  add_dependencies(${target} ${target}_fbs)
  target_include_directories(${target} PUBLIC ${_out})
endfunction()
