# House functions: every component is one library target with one shape.
#
#   <folder>/CMakeLists.txt     add_module(<name> PUBLIC_DEPS ... PRIVATE_DEPS ...)
#   <folder>/include/<name>/    public headers
#   <folder>/src/               sources and private headers
#   <folder>/tests/             <unit>_test.cpp, support/ (fakes), golden/
#
# The target name is the folder name with '-' turned into '_'.

set_property(GLOBAL PROPERTY VEMILOTA_MODULES "")

function(add_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources)
    # A component whose first sources have not landed yet still links.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${sources}" "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VEMILOTA_MODULES ${name})
endfunction()

# One gtest binary per component, from every tests/*.cpp (support/ included).
function(add_module_tests name)
  if(NOT VEMILOTA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPS} base_testing GTest::gmock_main)
  target_compile_definitions(${name}_tests PRIVATE
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  # Each binary runs as a few gtest shards rather than one process per test:
  # starting a sanitizer-instrumented binary costs about a second of CPU, which
  # over a thousand tests outweighed the tests themselves. Shards still run in
  # parallel under ctest; gtest prints every test and every failure.
  set(shards 4)
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_tests_${shard} COMMAND ${name}_tests)
    set_tests_properties(${name}_tests_${shard} PROPERTIES ENVIRONMENT
      "NO_COLOR=1;TZ=UTC;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# Dependencies point one way: App libraries never link kavrik, kavrik never
# links the App, and only the screens and the window shell may link Qt.
function(vemilota_check_layering)
  get_property(modules GLOBAL PROPERTY VEMILOTA_MODULES)
  set(app_side base chronikel pylora holdra stenza corvanta_core corvanta_process corvanta_app shell)
  set(qt_allowed corvanta_app shell)
  foreach(module IN LISTS modules)
    get_target_property(libs ${module} LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      if(module IN_LIST app_side AND lib MATCHES "^kavrik")
        message(FATAL_ERROR "${module} must not depend on ${lib}")
      endif()
      if(module MATCHES "^kavrik" AND lib IN_LIST app_side AND NOT lib STREQUAL "base")
        message(FATAL_ERROR "${module} must not depend on ${lib}")
      endif()
      if(lib MATCHES "^Qt" AND NOT module IN_LIST qt_allowed)
        message(FATAL_ERROR "${module} must not depend on Qt (${lib})")
      endif()
    endforeach()
  endforeach()
endfunction()
