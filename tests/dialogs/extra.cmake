# The dialog tests drive GTK's own dialogs from inside the test (GTK is linked here; the dialog
# layer loads the same library at run time) and type into them with xdotool, on an Xvfb display
# of their own.
if(NOT TARGET test_dialogs)
  return()
endif()
target_include_directories(test_dialogs SYSTEM PRIVATE ${GTK3_INCLUDE_DIRS})
target_compile_options(test_dialogs PRIVATE ${GTK3_CFLAGS_OTHER})
target_link_libraries(test_dialogs PRIVATE ${GTK3_LINK_LIBRARIES})
