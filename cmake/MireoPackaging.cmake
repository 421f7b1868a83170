# Packaging of mireo_desktop. `cmake --install` puts only the app where users
# get it: on Linux the program, its private library, the font files, the
# desktop entry and hicolor icons; on macOS the signed Mireon.app. The development server, the
# phone, tests and benchmarks stay in the build tree.
#
# Icons are scaled at build time from the one shipped mark.
include(GNUInstallDirs)

set(MIREO_CODESIGN_IDENTITY "-" CACHE STRING
    "macOS signing identity for Mireon.app (\"-\" signs ad hoc; a release sets the team identity)")

set(MIREO_APP_ID "mireon-desktop") # QGuiApplication::desktopFileName: the Wayland app id and the entry's name
set(MIREO_HICOLOR_SIZES 16 24 32 48 64 128 256 512)

function(mireo_package target)
    set(icons ${CMAKE_CURRENT_BINARY_DIR}/icons)

    if(APPLE)
        # Mireon.icns from an .iconset; iconutil exists only on macOS. The mark
        # is 512 px, so the set stops at 512 (icon_256x256@2x, icon_512x512).
        set(iconset ${icons}/Mireon.iconset)
        set(specs)
        foreach(pair 16:16 16@2x:32 32:32 32@2x:64 128:128 128@2x:256 256:256 256@2x:512 512:512)
            string(REPLACE ":" ";" pair "${pair}")
            list(GET pair 0 name)
            list(GET pair 1 px)
            string(REGEX REPLACE "^([0-9]+)" "\\1x\\1" name "${name}")
            list(APPEND specs "${px}=${iconset}/icon_${name}.png")
        endforeach()
        mireo_scaled_icons(pngs ${specs})
        set(icns ${icons}/Mireon.icns)
        add_custom_command(OUTPUT ${icns}
            COMMAND iconutil --convert icns --output ${icns} ${iconset}
            DEPENDS ${pngs}
            COMMENT "Making Mireon.icns"
            VERBATIM)
        target_sources(${target} PRIVATE ${icns})
        set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
        # The font files in Resources/fonts/<family>, in the build-tree bundle too.
        foreach(font IN LISTS MIREO_FONT_FILES)
            get_filename_component(dir ${font} DIRECTORY)
            get_filename_component(family ${dir} NAME)
            target_sources(${target} PRIVATE ${font})
            set_source_files_properties(${font} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/fonts/${family})
        endforeach()

        # Qt's own Korean texts (the app menu's Hide and Quit, standard
        # buttons) in Resources/translations, where the host looks first.
        find_file(MIREO_QTBASE_KO qtbase_ko.qm NO_DEFAULT_PATH
            PATHS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}"
                  "${QT6_INSTALL_PREFIX}/share/qt/translations"
                  /opt/homebrew/share/qt/translations /usr/local/share/qt/translations)
        if(MIREO_QTBASE_KO)
            target_sources(${target} PRIVATE ${MIREO_QTBASE_KO})
            set_source_files_properties(${MIREO_QTBASE_KO} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/translations)
        else()
            message(WARNING "qtbase_ko.qm not found (Homebrew: qttranslations); Qt's own texts stay English")
        endif()

        set(entitlements ${PROJECT_SOURCE_DIR}/macos/Mireon.entitlements)
        # Info.plist is configured by CMake: CFBundleExecutable follows OUTPUT_NAME.
        set_target_properties(${target} PROPERTIES
            MACOSX_BUNDLE TRUE
            OUTPUT_NAME "Mireon"
            MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/macos/Info.plist
            MACOSX_BUNDLE_ICON_FILE Mireon.icns
            MACOSX_BUNDLE_GUI_IDENTIFIER app.mireon.desktop
            MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
            MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
            INSTALL_RPATH "@executable_path/../Frameworks")
        # The build-tree bundle runs with the app library and Qt's plug-ins
        # from outside it, which the sandbox would not let it load: it is
        # signed without entitlements. The installed bundle has the sandbox.
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND codesign --force --sign ${MIREO_CODESIGN_IDENTITY} $<TARGET_BUNDLE_DIR:${target}>
            VERBATIM)

        # The installed bundle carries the app library and, through
        # macdeployqt, Qt's frameworks and plug-ins. Deploying rewrites load
        # paths, so everything is signed afterwards: the nested code first,
        # then the app with its entitlements.
        install(TARGETS ${target} BUNDLE DESTINATION .)
        install(TARGETS mireo_app LIBRARY DESTINATION Mireon.app/Contents/Frameworks)
        if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
            qt_generate_deploy_app_script(TARGET ${target} OUTPUT_SCRIPT deploy NO_UNSUPPORTED_PLATFORM_ERROR)
        else()
            qt_generate_deploy_app_script(TARGET ${target} FILENAME_VARIABLE deploy NO_UNSUPPORTED_PLATFORM_ERROR)
        endif()
        install(SCRIPT ${deploy})
        install(CODE "
            set(app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Mireon.app\")
            execute_process(COMMAND codesign --force --deep --sign \"${MIREO_CODESIGN_IDENTITY}\" \"\${app}\"
                COMMAND_ERROR_IS_FATAL ANY)
            execute_process(COMMAND codesign --force --sign \"${MIREO_CODESIGN_IDENTITY}\"
                --entitlements \"${entitlements}\" \"\${app}\" COMMAND_ERROR_IS_FATAL ANY)")
        return()
    endif()

    set(specs)
    foreach(size IN LISTS MIREO_HICOLOR_SIZES)
        list(APPEND specs "${size}=${icons}/hicolor/${size}x${size}/apps/${MIREO_APP_ID}.png")
    endforeach()
    mireo_scaled_icons(pngs ${specs})
    add_custom_target(mireo_icons ALL DEPENDS ${pngs})

    # The app library is private to the program: beside it, found by run path.
    set(private_libdir ${CMAKE_INSTALL_LIBDIR}/mireon)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${private_libdir}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS mireo_app LIBRARY DESTINATION ${private_libdir})
    install(DIRECTORY ${MIREO_FONT_DIR}/ DESTINATION ${MIREO_INSTALL_FONT_DIR}
            PATTERN ".stamp" EXCLUDE)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${MIREO_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(DIRECTORY ${icons}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endfunction()
