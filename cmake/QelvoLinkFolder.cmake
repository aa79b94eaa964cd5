# Makes LINK a symbolic link to TARGET, for the post-link steps of qelvo_link_masks and
# qelvo_link_color_configs: cmake -DTARGET=<folder> -DLINK=<path> -P QelvoLinkFolder.cmake.
# Several programs of one output folder run this step, and ninja may run two of them at once:
# a link that is already right is left alone; a new one is made under a name of its own and
# renamed into place, so that the link, once there, never goes away under the other step (a
# create over it would remove it first); and a failure counts only when the link is still not
# right afterwards (the other step made it meanwhile).
function(_qelvo_link_is_right out)
  set(${out} FALSE PARENT_SCOPE)
  if(IS_SYMLINK "${LINK}")
    file(READ_SYMLINK "${LINK}" _current)
    if(_current STREQUAL TARGET)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

if(NOT DEFINED TARGET OR NOT DEFINED LINK)
  message(FATAL_ERROR "QelvoLinkFolder.cmake needs -DTARGET=<folder> and -DLINK=<path>")
endif()
_qelvo_link_is_right(_right)
if(_right)
  return()
endif()
string(RANDOM LENGTH 12 _tag)
set(_made "${LINK}.${_tag}.new")
file(CREATE_LINK "${TARGET}" "${_made}" RESULT _result SYMBOLIC)
if(_result EQUAL 0)
  file(RENAME "${_made}" "${LINK}" RESULT _result)
endif()
file(REMOVE "${_made}")
_qelvo_link_is_right(_right)
if(NOT _right)
  message(FATAL_ERROR "cannot link ${LINK} to ${TARGET}: ${_result}")
endif()
