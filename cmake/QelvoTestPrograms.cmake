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

set(_programs "")
foreach(_dir tests bench)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${_dir}/CMakeLists.txt")
    qelvo_executables_below("${CMAKE_SOURCE_DIR}/${_dir}" _below)
    list(APPEND _programs ${_below})
  endif()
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
