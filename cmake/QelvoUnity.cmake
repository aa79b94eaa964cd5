# Unity builds for the sanitizer build's libraries (scripts/build-test turns QELVO_UNITY_BUILD
# on): each listed library compiles its sources in batches of a few files per translation unit,
# so the shared headers are parsed, instantiated, optimised and instrumented once per batch
# instead of once per file. Only libraries where this measurably pays and whose files seldom
# reuse helper names are listed.
#
# Files whose file-local helpers (anonymous namespace, static) share a name with another file's
# of the same library would clash inside one batch; they stay out of the batches and compile on
# their own. A new file that clashes shows as a "redefinition" error in the sanitizer build:
# add it to its library's list below. Files with their own compile definitions or options are
# kept out by CMake itself.
#
# qelvo_unity_library(<target> [<file relative to the library's folder>...])
function(qelvo_unity_library target)
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(file ${ARGN})
    set_source_files_properties("${_dir}/${file}" TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

qelvo_unity_library(qelvo_core diagnostics_report.cpp diagnostics_watchdog.cpp termination_cleanup.cpp)
qelvo_unity_library(qelvo_ai ai_upscale_cache.cpp realesrgan_runtime.cpp processed_effects.cpp
                    onnx_session_cache.cpp upscale_output_check.cpp)
qelvo_unity_library(qelvo_directprint_profile xpv_fields.cpp encoder.cpp nozzle_check.cpp)
qelvo_unity_library(qelvo_directprint_protocol tcp_file_output.cpp)
qelvo_unity_library(qelvo_rip_engine)
qelvo_unity_library(qelvo_input zip/zip_reader.cpp decode/image_loader.cpp pdf/pdf_spot_colors.cpp
                    pdf/pdf_render_service.cpp)
qelvo_unity_library(qelvo_nesting_solvers repeated_rows.cpp placement_worker.cpp row_template.cpp
                    solver_ring_growth.cpp)
qelvo_unity_library(qelvo_runtime_core preparation_display.cpp)
qelvo_unity_library(qelvo_runtime_jobs rip_output_state.cpp rip_job_runtime.cpp workspace_session.cpp)
qelvo_unity_library(qelvo_runtime_wiring direct_print_settings_flow.cpp)
