# The C interface tests load the built plug-in with dlopen (from a copy in a per-test bundle).
if(TARGET test_plugin)
  target_compile_definitions(test_plugin PRIVATE
    ZV_PLUGIN_BINARY="${ZV_PLUGIN_BUNDLE}/Contents/MacOS/ZorvellineQoshPlugin")
  target_link_libraries(test_plugin PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(test_plugin ZorvellineQoshPlugin)
endif()
