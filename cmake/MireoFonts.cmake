# The font catalog's files: one folder per family with its licence, laid out
# by `./dev fonts` (assets/fonts/build_fonts.py). The program registers them
# from their paths when a look chooses the family; they are installed beside
# it (share/mireon/fonts, or the macOS bundle's Resources/fonts).
set(MIREO_FONT_DIR "${PROJECT_SOURCE_DIR}/build/fonts" CACHE PATH
    "The catalog's font files, one folder per family (made by ./dev fonts)")
file(GLOB MIREO_FONT_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS "${MIREO_FONT_DIR}/*/*")
if(NOT MIREO_FONT_FILES)
    message(FATAL_ERROR "No font files in ${MIREO_FONT_DIR}: run `./dev fonts` first "
        "(or set MIREO_FONT_DIR to a folder laid out by assets/fonts/build_fonts.py)")
endif()

# Where an installed program finds them, relative to its own folder.
include(GNUInstallDirs)
set(MIREO_INSTALL_FONT_DIR ${CMAKE_INSTALL_DATADIR}/mireon/fonts)
file(RELATIVE_PATH MIREO_FONT_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${MIREO_INSTALL_FONT_DIR})
