# tide_embed_files(<target> <name> <dir> <namespace>)
# Generates, at build time, a source file that carries every file under <dir> inside the executable
# (through the assembler's .incbin, so large assets cost nothing at configure time) together with a
# table of {path, mime type, bytes}. The generated source only changes when a file is added, removed
# or changed, so rebuilding is cheap.
set(TIDE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files_gen.cmake")

function(tide_embed_files target name dir ns)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp")
  add_custom_target(${name}_embed_gen
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DNS=${ns} -DWIN=${WIN32} -P ${TIDE_EMBED_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  add_dependencies(${target} ${name}_embed_gen)
  target_sources(${target} PRIVATE ${out})
endfunction()
