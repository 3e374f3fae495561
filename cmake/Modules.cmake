# House functions: every component is one library target with one shape.
#
#   <folder>/CMakeLists.txt     add_module(<name> PUBLIC_DEPS ... PRIVATE_DEPS ...)
#   <folder>/include/<name>/    public headers
#   <folder>/src/               sources and private headers
#   <folder>/tests/             <unit>_test.cpp, support/ (fakes), golden/
#
# The target name is the folder name with '-' turned into '_'. kavrik-kernel/
# holds one such folder per layer of kavrik's core, named after the layer:
# kavrik-kernel/tools/ is the target kavrik_tools.
#
# With VEMILOTA_UNITY every target compiles as a unity build: batches of its
# .cpp files are included into one translation unit each. Names in anonymous
# namespaces and `static` names must therefore be unique within a target (no
# generic `log`, `kBreak`, `Impl`), and no source may leave a macro defined for
# the files after it. A file that cannot share a translation unit is marked with
# vemilota_unity_skip(<file>...).

set_property(GLOBAL PROPERTY VEMILOTA_MODULES "")

# Batch size chosen for a two-core CI machine: big enough that the shared
# headers (gtest, nlohmann, fmt, spdlog) are parsed a few times per target
# rather than once per file, small enough that both cores stay busy.
set(VEMILOTA_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per unity translation unit")

# vemilota_unity(<target>) applies the unity build setting to a target.
function(vemilota_unity target)
  if(VEMILOTA_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${VEMILOTA_UNITY_BATCH_SIZE})
    # g++ takes a type from an anonymous namespace in an included .cpp for
    # one in a header; in a unity source both share one translation unit.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# vemilota_unity_skip(<file>...) compiles the given sources on their own.
function(vemilota_unity_skip)
  set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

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
  vemilota_unity(${name})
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
  vemilota_unity(${name}_tests)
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
# kavrik's core is three layers, each linking only the layers before it in
# kavrik_layers: conversation neither tools nor agent, tools not agent, and
# none of them a front end (kavrik_cli and those to come). The coding host
# (kavrik_coding) is the layer above the core: it may use the agent and
# below, never a front end. The other hosts (kavrik_hosts) use the core's
# three layers only (kavrik_core): never the command line or another host,
# except the uses listed in kavrik_host_uses ("<host>:<host it may use>"):
# the general host's voice endpoint transcribes through kavrik_voice.
function(vemilota_check_layering)
  get_property(modules GLOBAL PROPERTY VEMILOTA_MODULES)
  set(app_side base chronikel pylora holdra stenza corvanta_core corvanta_process corvanta_mcp
    corvanta_app shell)
  set(qt_allowed corvanta_app shell)
  set(kavrik_layers kavrik_conversation kavrik_tools kavrik_agent kavrik_coding)
  set(kavrik_core kavrik_conversation kavrik_tools kavrik_agent)
  set(kavrik_hosts kavrik_general kavrik_voice)
  set(kavrik_host_uses "kavrik_general:kavrik_voice")
  foreach(module IN LISTS modules)
    # What the target links itself and what it hands on to those that link
    # it (a static library's private links show there as $<LINK_ONLY:x>).
    get_target_property(own ${module} LINK_LIBRARIES)
    get_target_property(handed_on ${module} INTERFACE_LINK_LIBRARIES)
    set(libs "")
    foreach(entry IN LISTS own handed_on)
      if(NOT entry)
        continue()
      endif()
      # A generator expression names its target after the colon.
      string(REGEX REPLACE "^\\$<[A-Za-z_]+:(.*)>$" "\\1" entry "${entry}")
      list(APPEND libs "${entry}")
    endforeach()
    list(REMOVE_DUPLICATES libs)
    list(FIND kavrik_layers ${module} module_layer)
    foreach(lib IN LISTS libs)
      list(FIND kavrik_layers "${lib}" lib_layer)
      if(module_layer GREATER_EQUAL 0 AND lib MATCHES "^kavrik"
         AND (lib_layer LESS 0 OR lib_layer GREATER_EQUAL module_layer))
        message(FATAL_ERROR "${module} must not depend on ${lib}: each of kavrik's layers "
          "(${kavrik_layers}) uses only those before it")
      endif()
      if(module IN_LIST kavrik_hosts AND lib MATCHES "^kavrik" AND NOT lib IN_LIST kavrik_core
         AND NOT "${module}:${lib}" IN_LIST kavrik_host_uses)
        message(FATAL_ERROR "${module} must not depend on ${lib}: a host uses only kavrik's "
          "core (${kavrik_core})")
      endif()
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
