# The shell's tests: unit tests of the window layer (test_shell), and the real application and
# the plug-in's interactive run under Xvfb (a Python driver: xdotool for input, screenshots).
if(NOT TARGET test_shell)
  return()
endif()
target_link_libraries(test_shell PRIVATE zv_app)

# A host that shows the plug-in's window on a dusty picture through the C interface.
add_executable(zv_show_host ${CMAKE_CURRENT_LIST_DIR}/fixtures/show_host.cpp)
target_link_libraries(zv_show_host PRIVATE ${CMAKE_DL_LIBS})
target_include_directories(zv_show_host PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(zv_show_host ZorvellineQoshPlugin)

find_program(ZV_XVFB_RUN xvfb-run)
find_program(ZV_XDOTOOL xdotool)
if(ZV_XVFB_RUN AND ZV_XDOTOOL)
  add_test(NAME ShellWindow.ApplicationAndPluginUnderXvfb
    COMMAND ${ZV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/window_test.py
            --app ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh
            --show-host $<TARGET_FILE:zv_show_host>
            --filter-host $<TARGET_FILE:zvfilterhost>
            --plugin ${ZV_PLUGIN_BUNDLE}/Contents/MacOS/ZorvellineQoshPlugin
            --photo ${CMAKE_SOURCE_DIR}/tests/network/fixtures/heldout_dog.png
            --dust-tool ${CMAKE_SOURCE_DIR}/tools/demo/make_dusty_photo.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/shell-window)
  set_tests_properties(ShellWindow.ApplicationAndPluginUnderXvfb PROPERTIES
    LABELS "shell" TIMEOUT 1800 RUN_SERIAL TRUE)
  # The screens in the real window: the mask brush, About, Save As to PNG and TIFF, a batch, a
  # batch whose dirt size changes during the run.
  add_test(NAME ShellWindow.ScreensUnderXvfb
    COMMAND ${ZV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/screens_test.py
            --app ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh
            --photo ${CMAKE_SOURCE_DIR}/tests/network/fixtures/heldout_dog.png
            --dust-tool ${CMAKE_SOURCE_DIR}/tools/demo/make_dusty_photo.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/shell-screens)
  set_tests_properties(ShellWindow.ScreensUnderXvfb PROPERTIES
    LABELS "shell" TIMEOUT 900 RUN_SERIAL TRUE)
  # The window as a photographer finds it: a stored device missing at the next start (two
  # devices), the window drawn at once with empty caches, the slider's double-click, the window at
  # 420 x 320, a quick Ctrl+Q, About over the start screen.
  add_test(NAME ShellWindow.PhotographerUnderXvfb
    COMMAND ${ZV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/photographer_test.py
            --app ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh
            --photo ${CMAKE_SOURCE_DIR}/tests/network/fixtures/heldout_dog.png
            --dust-tool ${CMAKE_SOURCE_DIR}/tools/demo/make_dusty_photo.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/shell-photographer)
  set_tests_properties(ShellWindow.PhotographerUnderXvfb PROPERTIES
    LABELS "shell" TIMEOUT 900 RUN_SERIAL TRUE ENVIRONMENT "POCL_DEVICES=pthread pthread")
  # Quitting while the network runs or the photograph is read (within 2 s, drawing meanwhile,
  # nothing written), a quick Ctrl+Q on ten fresh starts, an idle window that draws nothing, two
  # failed opens whose messages name their files, a save that says where it wrote.
  add_test(NAME ShellWindow.QuitIdleAndMessagesUnderXvfb
    COMMAND ${ZV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/quit_and_idle_test.py
            --app ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh
            --photo ${CMAKE_SOURCE_DIR}/tests/network/fixtures/heldout_dog.png
            --dust-tool ${CMAKE_SOURCE_DIR}/tools/demo/make_dusty_photo.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/shell-quit-idle)
  set_tests_properties(ShellWindow.QuitIdleAndMessagesUnderXvfb PROPERTIES
    LABELS "shell" TIMEOUT 900 RUN_SERIAL TRUE)
  # Both window tests run serially and share one OpenCL compiler cache: the second one starts
  # warm instead of compiling the network's kernels again.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shell-pocl)
  set_property(TEST ShellWindow.ApplicationAndPluginUnderXvfb ShellWindow.ScreensUnderXvfb
    APPEND PROPERTY ENVIRONMENT POCL_CACHE_DIR=${CMAKE_CURRENT_BINARY_DIR}/shell-pocl)
endif()

# The input start-up needs no display: an -i path that cannot be opened is reported on the
# standard output and ends the program without waiting for a key (no terminal to read one from).
set(ZV_SHELL_STARTUP_DIR ${CMAKE_CURRENT_BINARY_DIR}/shell-startup)
file(MAKE_DIRECTORY ${ZV_SHELL_STARTUP_DIR}/tmp)
add_test(NAME ShellStartup.InputOptionWithAnUnreadablePathEndsTheProgram
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          ZORVELLINE_SETTINGS_FILE=${ZV_SHELL_STARTUP_DIR}/Zorvelline.plist
          ZORVELLINE_TMP_DIR=${ZV_SHELL_STARTUP_DIR}/tmp
          ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh -i ${ZV_SHELL_STARTUP_DIR}/missing.jpg)
set_tests_properties(ShellStartup.InputOptionWithAnUnreadablePathEndsTheProgram PROPERTIES
  LABELS "shell" TIMEOUT 300 PASS_REGULAR_EXPRESSION "Error input path!")
add_test(NAME ShellStartup.WithoutADisplayTheApplicationSaysSo
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          ZORVELLINE_SETTINGS_FILE=${ZV_SHELL_STARTUP_DIR}/Zorvelline.plist
          ZORVELLINE_TMP_DIR=${ZV_SHELL_STARTUP_DIR}/tmp
          ${ZV_APP_BUNDLE}/Contents/MacOS/ZorvellineQosh)
set_tests_properties(ShellStartup.WithoutADisplayTheApplicationSaysSo PROPERTIES
  LABELS "shell" TIMEOUT 300 PASS_REGULAR_EXPRESSION "no display to open the window on")
