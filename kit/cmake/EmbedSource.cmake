# embed_python_source(<target> FILE <file.py> NAME <kName>)
# Makes the Python source <file.py> part of <target>: the generated header
# "embedded/<kName>.h" (on the target's include path) holds it as
# `inline constexpr char <kName>[]` and its file name as `<kName>File`, for
# kit::RunSource. The header is remade when the file changes.
function(embed_python_source target)
  cmake_parse_arguments(ARG "" "FILE;NAME" "" ${ARGN})
  get_filename_component(src "${ARG_FILE}" ABSOLUTE)
  get_filename_component(base "${ARG_FILE}" NAME)
  set(outdir "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded")
  set(out "${outdir}/embedded/${ARG_NAME}.h")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DOUT=${out} -DNAME=${ARG_NAME} -DBASE=${base}
            -P "${PROJECT_SOURCE_DIR}/kit/cmake/EmbedSourceRun.cmake"
    DEPENDS "${src}" "${PROJECT_SOURCE_DIR}/kit/cmake/EmbedSourceRun.cmake"
    COMMENT "Embedding ${base}")
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PRIVATE "${outdir}")
endfunction()
