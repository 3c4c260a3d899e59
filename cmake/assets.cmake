# kavri_asset_store(<target> <namespace> <function> <folder>): compiles every file under <folder>
# into an asset store returned by <namespace>::<function>(), and links it into <target>.
function(kavri_asset_store target ns function folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  string(REPLACE "::" "_" stem "${target}_${ns}_${function}")
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/${stem}.bin)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND kavri_assetgen ${out_cpp} ${out_bin} ${ns} ${function} ${folder}
    DEPENDS kavri_assetgen ${files}
    COMMENT "Packing the assets of ${folder}"
    VERBATIM)
  add_library(${stem} OBJECT ${out_cpp})
  target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${stem})
endfunction()
