# Helpers that keep each folder's CMakeLists.txt to a line or two.
#
# qelvo_library(<target> [EXCLUDE <regex>] [DEPS ...] [PRIVATE_DEPS ...])
#   A static library from every .cpp/.c in the calling folder. Public headers sit
#   beside the sources; includes are written from src/ ("core/logger.h").
# qelvo_test(<target> [DEPS ...])
#   One GoogleTest executable from every .cpp in the calling folder, registered with CTest.
# qelvo_bench(<target> <source> [DEPS ...])
#   One Google Benchmark program.

set(QELVO_SRC_ROOT "${CMAKE_SOURCE_DIR}/src")
set(QELVO_TEST_DATA_DIR "${CMAKE_SOURCE_DIR}/tests/data")

function(qelvo_library target)
  cmake_parse_arguments(ARG "RECURSE" "EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  # RECURSE: one library over a folder and its subfolders (a library split into rooms).
  if(ARG_RECURSE)
    set(_glob GLOB_RECURSE)
  else()
    set(_glob GLOB)
  endif()
  file(${_glob} _sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(ARG_EXCLUDE)
    list(FILTER _sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT _sources)
    # A folder whose code is still all in headers: keep the target linkable.
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${_stub}" "")
    set(_sources "${_stub}")
  endif()
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC "${QELVO_SRC_ROOT}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_RECURSE)
    set_property(GLOBAL APPEND PROPERTY QELVO_UNITY_TARGETS "${target}|RECURSE|library")
  else()
    set_property(GLOBAL APPEND PROPERTY QELVO_UNITY_TARGETS "${target}|-|library")
  endif()
endfunction()

# Only the libraries and the fuzz targets need libFuzzer's coverage instrumentation
# (-fsanitize=fuzzer-no-link, added for the whole tree with QELVO_FUZZ): the test programs and the
# benchmarks link the same instrumented library objects but are never fuzzed themselves. Called
# at the top of tests/ and bench/: the folders below inherit the calling folder's options. Their
# own code then compiles without the instrumentation; ASan and UBSan stay.
function(qelvo_without_fuzzer_coverage)
  get_directory_property(_opts COMPILE_OPTIONS)
  list(REMOVE_ITEM _opts -fsanitize=fuzzer-no-link)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_opts}")
endfunction()

# Every test program parses GoogleTest, GoogleMock and nlohmann JSON once, into its own
# precompiled header, instead of once per test source.
option(QELVO_TEST_PCH "Precompile the test frameworks' headers for each test program" ON)
set(QELVO_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <filesystem> <fstream>)

function(qelvo_test target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${target} ${_sources})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${QELVO_SRC_ROOT}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    QELVO_TEST_DATA_DIR="${QELVO_TEST_DATA_DIR}"
    QELVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QELVO_MASK_CACHE_DIR="${QELVO_MASK_CACHE_DIR}")
  if(QELVO_TEST_PCH)
    target_precompile_headers(${target} PRIVATE ${QELVO_TEST_PCH_HEADERS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Without the build time stamp in the header, ccache can cache the sources that use it.
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QELVO_UNITY_TARGETS "${target}|-|test")
  add_test(NAME ${target} COMMAND ${target})
  # A bound for a hung program only: the program tests' big lists and pages take a quarter of an
  # hour and more in the sanitizer build on two busy cores.
  set_tests_properties(${target} PROPERTIES TIMEOUT 2700
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  foreach(_cost ${QELVO_TEST_COSTS})
    if(_cost MATCHES "^${target}=([0-9]+)$")
      set_tests_properties(${target} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# In the sanitizer build, where every benchmark is built for its smoke run, each benchmark source
# reads Google Benchmark and the standard headers most of them use from a precompiled header;
# benchmarks of alike flags share one (cmake/QelvoTestPrograms.cmake). The Release build of the
# benchmark figures compiles them as before.
option(QELVO_BENCH_PCH "Precompile the benchmark framework's headers in the sanitizer build" ON)
set(QELVO_BENCH_PCH_HEADERS <benchmark/benchmark.h> <filesystem> <fstream> <string> <vector>)

function(qelvo_bench target source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${source})
  # Benchmarks share the tests' small header-only helpers (tests/support).
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/bench" "${CMAKE_SOURCE_DIR}/tests" "${QELVO_SRC_ROOT}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    QELVO_TEST_DATA_DIR="${QELVO_TEST_DATA_DIR}"
    QELVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QELVO_MASK_CACHE_DIR="${QELVO_MASK_CACHE_DIR}")
  if(QELVO_SANITIZE AND QELVO_BENCH_PCH)
    target_precompile_headers(${target} PRIVATE ${QELVO_BENCH_PCH_HEADERS})
    # The runtime service's header, most of the front end of a benchmark that includes it, as in
    # the runtime's own targets (cmake/QelvoUnity.cmake).
    file(STRINGS "${source}" _runtime_include REGEX "^#include \"runtime/core/product_qt_runtime_service.h\"")
    if(_runtime_include)
      target_precompile_headers(${target} PRIVATE "${QELVO_SRC_ROOT}/runtime/core/product_qt_runtime_service.h")
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
endfunction()

# Adds every listed sub-folder that already holds a CMakeLists.txt, in the given order.
function(qelvo_add_existing_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# The RIP looks for its blue-noise masks in bn_cache beside the running program. Programs that
# rip (qelvo_gui, end-to-end tests) get a link there to the masks the build generates.
function(qelvo_link_masks target)
  add_dependencies(${target} qelvo_blue_noise_masks)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DTARGET=${QELVO_MASK_CACHE_DIR}" "-DLINK=$<TARGET_FILE_DIR:${target}>/bn_cache"
            -P "${CMAKE_SOURCE_DIR}/cmake/QelvoLinkFolder.cmake"
    VERBATIM)
endfunction()

# The first-launch offer looks for the bundled colour configs in color_configs beside the program.
function(qelvo_link_color_configs target)
  add_dependencies(${target} qelvo_color_config_presets)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DTARGET=${QELVO_COLOR_CONFIG_DIR}" "-DLINK=$<TARGET_FILE_DIR:${target}>/color_configs"
            -P "${CMAKE_SOURCE_DIR}/cmake/QelvoLinkFolder.cmake"
    VERBATIM)
endfunction()

# Everything `target` links, directly or through the link interfaces of the libraries it links
# (imported targets included, not looked into), in the order first reached; aliases resolved.
function(qelvo_link_closure target out_var)
  set(_seen "")
  get_target_property(_queue ${target} LINK_LIBRARIES)
  if(NOT _queue)
    set(_queue "")
  endif()
  while(_queue)
    list(POP_FRONT _queue _item)
    # A static library's private dependencies appear in its link interface as $<LINK_ONLY:name>.
    if(_item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(_item "${CMAKE_MATCH_1}")
    endif()
    if(_item MATCHES "\\$<" OR "${_item}" IN_LIST _seen)
      continue()
    endif()
    if(NOT TARGET "${_item}")
      # A library file, a linker flag, or a target imported in another folder (find_package's
      # targets are seen only below the folder that found them): kept by name.
      list(APPEND _seen "${_item}")
      continue()
    endif()
    get_target_property(_aliased "${_item}" ALIASED_TARGET)
    if(_aliased)
      set(_item "${_aliased}")
    endif()
    if("${_item}" IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_item}")
    get_target_property(_imported "${_item}" IMPORTED)
    get_target_property(_type "${_item}" TYPE)
    if(NOT _imported AND (_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "INTERFACE_LIBRARY"))
      get_target_property(_deps "${_item}" INTERFACE_LINK_LIBRARIES)
      if(_deps)
        list(APPEND _queue ${_deps})
      endif()
    endif()
  endwhile()
  set(${out_var} "${_seen}" PARENT_SCOPE)
endfunction()
