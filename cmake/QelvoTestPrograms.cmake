# What the test and benchmark programs get once every target is defined (included at the end of
# the top-level CMakeLists.txt): the Qt headers in the precompiled header of the test programs
# that use Qt's widgets, and in the sanitizer build the link order below.
#
# The Qt programs' test sources each read Qt's widget headers, most of their compile time at -O0
# (two thirds of a dialog test's); precompiled once per program, like the test frameworks.
#
# The link order: in the sanitizer build the programs' own sources compile at
# QELVO_TEST_OPTIMIZATION (-O0) and the libraries at -O2. A function that both a program's source
# and a library compile out of line (the members of std::string and std::vector, the heap and
# sort algorithms, nlohmann JSON's lexer, parser and serializer, inline functions of the
# project's headers) is then in both objects, and the linker keeps the copy of the first object
# it reads, which is the program's own unoptimised one: the library's code calls that copy too. A
# library's JSON parser or shortest-path spread then runs at -O0, two to four times slower, in
# the tests alone. So each program reads the project libraries it links, whole, before its own
# objects: the copies kept are the libraries' optimised ones, which the test code calls as well.
# The code run is the same (the copies are of one definition); library members the program did
# not use before are linked in besides.

# The static libraries of this project (below src/) that `target` links, directly or through
# other libraries, in the order first reached.
function(qelvo_project_archives target out_var)
  qelvo_link_closure(${target} _reached)
  set(_archives "")
  foreach(_item ${_reached})
    if(NOT TARGET "${_item}")
      continue()
    endif()
    get_target_property(_imported "${_item}" IMPORTED)
    get_target_property(_type "${_item}" TYPE)
    get_target_property(_dir "${_item}" SOURCE_DIR)
    string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/src/" _at)
    if(NOT _imported AND _type STREQUAL "STATIC_LIBRARY" AND _at EQUAL 0)
      list(APPEND _archives "${_item}")
    endif()
  endforeach()
  set(${out_var} "${_archives}" PARENT_SCOPE)
endfunction()

# Every executable defined in `dir` and the folders below it.
function(qelvo_executables_below dir out_var)
  set(_found "")
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    qelvo_executables_below("${_sub}" _below)
    list(APPEND _found ${_below})
  endforeach()
  set(${out_var} "${_found}" PARENT_SCOPE)
endfunction()

set(QELVO_TEST_QT_PCH_HEADERS <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QTimer> <QPointer>)

# Only the folders this configuration adds (QELVO_BUILD_TESTS, QELVO_BUILD_BENCH).
set(_program_dirs "")
if(QELVO_BUILD_TESTS)
  list(APPEND _program_dirs tests)
endif()
if(QELVO_BUILD_BENCH)
  list(APPEND _program_dirs bench)
endif()
set(_programs "")
foreach(_dir ${_program_dirs})
  qelvo_executables_below("${CMAKE_SOURCE_DIR}/${_dir}" _below)
  list(APPEND _programs ${_below})
endforeach()

foreach(_program ${_programs})
  get_target_property(_pch ${_program} PRECOMPILE_HEADERS)
  if(NOT _pch)
    continue()
  endif()
  qelvo_link_closure(${_program} _reached)
  if("Qt6::Widgets" IN_LIST _reached)
    target_precompile_headers(${_program} PRIVATE ${QELVO_TEST_QT_PCH_HEADERS})
  endif()
endforeach()

# One precompiled header per set of test or benchmark programs that would precompile the same
# one. Programs whose header lists and compile flags are alike read the first such program's
# header (PRECOMPILE_HEADERS_REUSE_FROM) instead of building their own: the same GoogleTest, JSON
# and standard headers parsed once for most test programs, and the benchmark framework's once for
# most benchmarks. A precompiled header is only sound for a compile with the flags and macros it
# was built with, so the programs are grouped on everything that makes up their compile command:
# the header list, their own options and definitions, those of their folder, and the usage
# requirements of what they link. A program with a definition of its own (a path the updater's
# test reads with #ifdef, say) shares with none other. clang refuses a header built with other
# code-generation options or another value of a macro, so a grouping fault stops the build; it
# cannot compile a source against the wrong header quietly unless a macro is missing on one
# side, which the grouping rules out. A program that shares builds after the first program of its
# group (CMake makes it depend on that target).
option(QELVO_TEST_PCH_SHARED "Share one precompiled header among test and benchmark programs of alike flags" ON)

# The compile options and definitions `target` takes from what it links: the INTERFACE_ properties
# of every target reached through link interfaces that carry usage requirements (a static
# library's private dependencies, $<LINK_ONLY:...>, carry none).
function(qelvo_compile_usage target out_var)
  set(_seen "")
  set(_found "")
  get_target_property(_queue ${target} LINK_LIBRARIES)
  if(NOT _queue)
    set(_queue "")
  endif()
  while(_queue)
    list(POP_FRONT _queue _item)
    if(_item MATCHES "^\\$<LINK_ONLY:" OR "${_item}" IN_LIST _seen)
      continue()
    endif()
    if(NOT TARGET "${_item}")
      # A target imported in another folder is not seen from here (find_package's targets are
      # local to the folder that found them): its name stands for what it brings. A library
      # file or a plain library name brings no compile flags.
      list(APPEND _seen "${_item}")
      if(_item MATCHES "::")
        list(APPEND _found "link=${_item}")
      endif()
      continue()
    endif()
    list(APPEND _seen "${_item}")
    foreach(_property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                      INTERFACE_COMPILE_FEATURES INTERFACE_POSITION_INDEPENDENT_CODE)
      get_target_property(_value "${_item}" ${_property})
      if(_value)
        string(REPLACE ";" "," _value "${_value}")
        list(APPEND _found "${_property}=${_value}")
      endif()
    endforeach()
    get_target_property(_deps "${_item}" INTERFACE_LINK_LIBRARIES)
    if(_deps)
      list(APPEND _queue ${_deps})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES _found)
  list(SORT _found)
  set(${out_var} "${_found}" PARENT_SCOPE)
endfunction()

if(QELVO_TEST_PCH_SHARED)
  foreach(_program ${_programs})
    get_target_property(_pch ${_program} PRECOMPILE_HEADERS)
    if(NOT _pch)
      continue()
    endif()
    get_target_property(_dir ${_program} SOURCE_DIR)
    set(_key "headers=${_pch}")
    foreach(_property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FEATURES POSITION_INDEPENDENT_CODE
                      CXX_STANDARD CXX_EXTENSIONS)
      get_target_property(_value ${_program} ${_property})
      string(APPEND _key "|${_property}=${_value}")
    endforeach()
    foreach(_property COMPILE_OPTIONS COMPILE_DEFINITIONS)
      get_property(_value DIRECTORY "${_dir}" PROPERTY ${_property})
      string(APPEND _key "|dir ${_property}=${_value}")
    endforeach()
    foreach(_variable CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELEASE
                      CMAKE_CXX_FLAGS_DEBUG CMAKE_CXX_FLAGS_MINSIZEREL)
      get_directory_property(_value DIRECTORY "${_dir}" DEFINITION ${_variable})
      string(APPEND _key "|${_variable}=${_value}")
    endforeach()
    qelvo_compile_usage(${_program} _usage)
    string(APPEND _key "|usage=${_usage}")
    string(MD5 _key "${_key}")
    if(DEFINED _pch_host_${_key})
      # Only one of the two properties may be set.
      set_property(TARGET ${_program} PROPERTY PRECOMPILE_HEADERS)
      target_precompile_headers(${_program} REUSE_FROM ${_pch_host_${_key}})
    else()
      set(_pch_host_${_key} ${_program})
    endif()
  endforeach()
endif()

if(NOT QELVO_SANITIZE)
  return()
endif()
foreach(_program ${_programs})
  qelvo_project_archives(${_program} _archives)
  if(NOT _archives)
    continue()
  endif()
  # Link options come before the program's objects on the link line.
  set(_files "")
  foreach(_archive ${_archives})
    list(APPEND _files "$<TARGET_FILE:${_archive}>")
  endforeach()
  target_link_options(${_program} PRIVATE "LINKER:--whole-archive" ${_files} "LINKER:--no-whole-archive")
endforeach()
