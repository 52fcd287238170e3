# The C interface tests load the built plug-in with dlopen (from a copy in a per-test bundle) and
# run the command-line host zvclean against such a bundle.
if(TARGET test_plugin)
  target_compile_definitions(test_plugin PRIVATE
    ZV_PLUGIN_BINARY="${ZV_PLUGIN_BUNDLE}/Contents/MacOS/ZorvellineQoshPlugin"
    ZV_SHIPPED_MODEL="${CMAKE_SOURCE_DIR}/resources/Qosh.cnn"
    ZV_ZVCLEAN_BINARY="$<TARGET_FILE:zvclean>")
  target_link_libraries(test_plugin PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(test_plugin ZorvellineQoshPlugin zvclean)
endif()
