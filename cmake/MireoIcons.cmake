# The app's mark at other sizes, scaled at build time from the one shipped
# picture: for the packages' icons and for what the app draws before its
# first frame (the window icon, the logos), where decoding the 512 px picture
# and scaling it down cost about ten milliseconds of every start.
add_executable(mireo_icon_sizes ${PROJECT_SOURCE_DIR}/packaging/icon_sizes.cpp)
target_link_libraries(mireo_icon_sizes PRIVATE Qt6::Gui)
# A build-time tool: warnings as everywhere, never the sanitizers.
target_compile_options(mireo_icon_sizes PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${MIREO_WERROR}>:-Werror>)
target_compile_definitions(mireo_icon_sizes PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)

# mireo_scaled_icons(OUT_VAR SIZE=PATH...): a build rule making each PATH
# from the mark at SIZE pixels; OUT_VAR gets the paths.
function(mireo_scaled_icons out)
    set(paths)
    foreach(spec IN LISTS ARGN)
        string(REGEX REPLACE "^[0-9]+=" "" path "${spec}")
        list(APPEND paths ${path})
    endforeach()
    set(mark ${PROJECT_SOURCE_DIR}/assets/icon/mireo_mark.png)
    add_custom_command(OUTPUT ${paths}
        COMMAND mireo_icon_sizes ${mark} ${ARGN}
        DEPENDS mireo_icon_sizes ${mark}
        COMMENT "Scaling the app icon"
        VERBATIM)
    set(${out} ${paths} PARENT_SCOPE)
endfunction()

