# Unity builds for the sanitizer build's libraries (QELVO_UNITY_BUILD, which scripts/build-test
# turns on): each listed library compiles its sources in batches of a few files per translation
# unit, so the shared headers are parsed, instantiated, optimised and instrumented once per batch
# instead of once per file.
#
# In a batch, a file-local helper of one file is visible to the files after it, and a same-named
# helper of another file could be chosen quietly by overload resolution. cmake/unity_skips.py
# reads each library's sources at configure time and keeps out of the batches every file whose
# file-local names meet another batched file's names, and every file that opens a namespace or
# defines a macro at file scope; those compile on their own. Files with their own compile
# definitions or options are kept out by CMake itself. Without Python no library is batched.
#
# qelvo_unity_library(<target> [RECURSE])
find_package(Python3 COMPONENTS Interpreter QUIET)

function(qelvo_unity_library target)
  cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
  if(NOT TARGET ${target} OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_script "${CMAKE_SOURCE_DIR}/cmake/unity_skips.py")
  set(_args "${_dir}")
  if(ARG_RECURSE)
    set(_args --recurse "${_dir}")
  endif()
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${_script}" ${_args}
                  OUTPUT_VARIABLE _skips RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(WARNING "unity_skips.py failed for ${target}: it compiles file by file")
    return()
  endif()
  # Sources are read again at the next configure, as the library's own glob is.
  file(GLOB_RECURSE _watched CONFIGURE_DEPENDS "${_dir}/*.cpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_script}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  string(REPLACE "\n" ";" _skips "${_skips}")
  foreach(file ${_skips})
    if(file)
      set_source_files_properties("${_dir}/${file}" TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Every library without Qt's generated code.
foreach(_library qelvo_core qelvo_ai qelvo_color qelvo_settings qelvo_update qelvo_updater
                 qelvo_hotfolder qelvo_nesting qelvo_nesting_solvers qelvo_rip_engine
                 qelvo_rip_pipeline qelvo_directprint_config qelvo_directprint_profile
                 qelvo_directprint_protocol qelvo_directprint_client qelvo_runtime_core
                 qelvo_runtime_jobs qelvo_runtime_previews qelvo_runtime_wiring)
  qelvo_unity_library(${_library})
endforeach()
qelvo_unity_library(qelvo_input RECURSE)
