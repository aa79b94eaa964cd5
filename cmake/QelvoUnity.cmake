# Unity builds for the sanitizer build (QELVO_UNITY_BUILD, which scripts/build-test turns on):
# every library and every test program compiles its sources in batches of a few files per
# translation unit, so the shared headers are parsed, instantiated, optimised and instrumented
# once per batch instead of once per file.
#
# In a batch, whatever one file declares for itself is visible to the files after it, and a
# same-named helper of another file could be chosen quietly by overload resolution.
# cmake/unity_batches.py reads each target's sources at configure time and puts two files in
# one batch only when neither file's file-local names occur unqualified in the other, and a file
# after others only when it opens at file scope every namespace they opened; a file that defines
# a macro compiles on its own. Files with their own compile definitions or options are kept out
# by CMake itself. Without Python nothing is batched.
#
# Included at the end of the top-level CMakeLists.txt: qelvo_library and qelvo_test record
# their targets (global property QELVO_UNITY_TARGETS, entries
# "<target>|<RECURSE or ->|<library or test>").
find_package(Python3 COMPONENTS Interpreter QUIET)

# Files per batch. A test source holds much more code of its own than a library source (whole
# GoogleTest suites), so its batches are smaller: the batches still keep every core busy.
set(QELVO_UNITY_LIBRARY_BATCH 16 CACHE STRING "Sources per unity batch of a library")
set(QELVO_UNITY_TEST_BATCH 6 CACHE STRING "Sources per unity batch of a test program")

function(qelvo_unity_target target recurse size)
  if(NOT TARGET ${target} OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  get_target_property(_moc ${target} AUTOMOC)
  if(_moc)
    # moc's output for a source is included by that source: it stays file by file.
    return()
  endif()
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_script "${CMAKE_SOURCE_DIR}/cmake/unity_batches.py")
  set(_args --size ${size} "${_dir}")
  if(recurse)
    list(PREPEND _args --recurse)
  endif()
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${_script}" ${_args}
                  OUTPUT_VARIABLE _batches RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(WARNING "unity_batches.py failed for ${target}: it compiles file by file")
    return()
  endif()
  # The batches are computed again when a source changes, as the target's own glob is.
  file(GLOB_RECURSE _watched CONFIGURE_DEPENDS "${_dir}/*.cpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_script}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  string(REPLACE "\n" ";" _batches "${_batches}")
  foreach(_line ${_batches})
    if(_line MATCHES "^([^\t]+)\t(.+)$")
      set_source_files_properties("${_dir}/${CMAKE_MATCH_2}" TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endfunction()

get_property(_unity_targets GLOBAL PROPERTY QELVO_UNITY_TARGETS)
foreach(_entry ${_unity_targets})
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _target)
  list(GET _entry 1 _recurse)
  list(GET _entry 2 _kind)
  if(_recurse STREQUAL "RECURSE")
    set(_recurse ON)
  else()
    set(_recurse OFF)
  endif()
  if(_kind STREQUAL "test")
    qelvo_unity_target(${_target} ${_recurse} ${QELVO_UNITY_TEST_BATCH})
  else()
    qelvo_unity_target(${_target} ${_recurse} ${QELVO_UNITY_LIBRARY_BATCH})
  endif()
endforeach()

# The runtime service's header (and the records it pulls in) is read by most sources of the
# runtime libraries and of the runtime and program test programs; reading and instantiating it
# is most of their front end. Those targets precompile it once each.
option(QELVO_RUNTIME_PCH "Precompile the runtime service's header in the runtime and program targets" ON)
if(QELVO_RUNTIME_PCH)
  foreach(_entry ${_unity_targets})
    string(REPLACE "|" ";" _entry "${_entry}")
    list(GET _entry 0 _target)
    if(NOT TARGET ${_target})
      continue()
    endif()
    get_target_property(_dir ${_target} SOURCE_DIR)
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_dir}")
    if(NOT _rel MATCHES "^(src/runtime|tests/runtime|tests/app)(/|$)")
      continue()
    endif()
    target_precompile_headers(${_target} PRIVATE "${QELVO_SRC_ROOT}/runtime/core/product_qt_runtime_service.h")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${_target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endforeach()
endif()
