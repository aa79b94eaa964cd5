# Makes LINK a symbolic link to TARGET, for the post-link steps of qelvo_link_masks and
# qelvo_link_color_configs: cmake -DTARGET=<folder> -DLINK=<path> -P QelvoLinkFolder.cmake.
# Several programs of one output folder run this step, and ninja may run two of them at once:
# a link that is already right is left alone, and a failed create counts only when the link is
# still not right afterwards (the other step made it meanwhile).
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
file(CREATE_LINK "${TARGET}" "${LINK}" RESULT _result SYMBOLIC)
_qelvo_link_is_right(_right)
if(NOT _right)
  message(FATAL_ERROR "cannot link ${LINK} to ${TARGET}: ${_result}")
endif()
