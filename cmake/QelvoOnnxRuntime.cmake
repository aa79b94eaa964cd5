# ONNX Runtime: the program compiles against its C API header and links nothing of it; the
# runtime library is loaded at run time from an AI pack. scripts/install-deps brings the header
# (Debian trixie's libonnxruntime-dev) and a runtime library (the pinned npm package
# onnxruntime-node) that tests and benchmarks put into their test packs.
set(QELVO_ONNXRUNTIME_INCLUDE_DIR "${CMAKE_SOURCE_DIR}/build/third_party/onnxruntime/include"
    CACHE PATH "Folder holding onnxruntime_c_api.h")
if(NOT EXISTS "${QELVO_ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_c_api.h")
  message(FATAL_ERROR
    "onnxruntime_c_api.h not found in ${QELVO_ONNXRUNTIME_INCLUDE_DIR}. "
    "Run scripts/install-deps, or set QELVO_ONNXRUNTIME_INCLUDE_DIR to the folder holding it.")
endif()

if(QELVO_BUILD_TESTS OR QELVO_BUILD_BENCH)
  set(QELVO_ONNXRUNTIME_TEST_LIBRARY "${CMAKE_SOURCE_DIR}/build/third_party/onnxruntime/lib/libonnxruntime.so.1"
      CACHE FILEPATH "ONNX Runtime library the tests and benchmarks put into their test AI packs")
  if(NOT EXISTS "${QELVO_ONNXRUNTIME_TEST_LIBRARY}")
    message(FATAL_ERROR
      "ONNX Runtime library ${QELVO_ONNXRUNTIME_TEST_LIBRARY} not found (the tests and benchmarks run "
      "it). Run scripts/install-deps, or set QELVO_ONNXRUNTIME_TEST_LIBRARY.")
  endif()
endif()

# A test or benchmark that makes test AI packs (tests/support/onnx_test_pack.h): the runtime
# library and the script that writes the stand-in models.
function(qelvo_use_onnx_test_packs target)
  target_compile_definitions(${target} PRIVATE
    QELVO_ONNXRUNTIME_LIBRARY="${QELVO_ONNXRUNTIME_TEST_LIBRARY}"
    QELVO_STAND_IN_MODELS="${CMAKE_SOURCE_DIR}/tests/ai/stand_in_models.py")
endfunction()
