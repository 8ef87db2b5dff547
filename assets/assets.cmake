# Every file under assets/data becomes a constant byte array of kestrune_core,
# named after the file's stem (logo_palette.pal -> logo_palette, logo_palette_size).
file(GLOB KESTRUNE_ASSET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/data/*)
foreach(asset ${KESTRUNE_ASSET_FILES})
    get_filename_component(stem ${asset} NAME_WE)
    set(generated ${CMAKE_BINARY_DIR}/assets/${stem}_data.cpp)
    add_custom_command(
        OUTPUT ${generated}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${asset} -DOUTPUT=${generated} -DSYMBOL=${stem}
                -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
        DEPENDS ${asset} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
        COMMENT "Embedding ${stem}"
        VERBATIM)
    target_sources(kestrune_core PRIVATE ${generated})
endforeach()
