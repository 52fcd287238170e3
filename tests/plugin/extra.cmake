# The C interface tests load the built plug-in with dlopen (from a copy in a per-test bundle) and
# run the command-line host zvclean (and zvprograms) against such a bundle.
# A stand-in plug-in for zvclean's own steps (tests/plugin/standin).
add_library(zv_standin_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/standin/StandInPlugin.cpp)
target_include_directories(zv_standin_plugin PRIVATE ${CMAKE_SOURCE_DIR})

if(TARGET test_plugin)
  target_compile_definitions(test_plugin PRIVATE
    ZV_STANDIN_PLUGIN="$<TARGET_FILE:zv_standin_plugin>"
    ZV_PLUGIN_BINARY="${ZV_PLUGIN_BUNDLE}/Contents/MacOS/ZorvellineQoshPlugin"
    ZV_SHIPPED_MODEL="${CMAKE_SOURCE_DIR}/resources/Qosh.cnn"
    ZV_ZVCLEAN_BINARY="$<TARGET_FILE:zvclean>"
    ZV_ZVPROGRAMS_BINARY="$<TARGET_FILE:zvprograms>"
    ZV_FILTER_HOST_BINARY="$<TARGET_FILE:zvfilterhost>")
  target_link_libraries(test_plugin PRIVATE zv_filter_host ${CMAKE_DL_LIBS})
  add_dependencies(test_plugin ZorvellineQoshPlugin zvclean zvprograms zvfilterhost
                   zv_standin_plugin)
endif()

# The filter host of our own: a library that plays filter runs through a plug-in's PluginMain,
# and zvfilterhost, which plays the runs of a document description from the command line.
add_library(zv_filter_host STATIC ${CMAKE_CURRENT_LIST_DIR}/host/FilterHost.cpp)
target_include_directories(zv_filter_host PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(zvfilterhost ${CMAKE_CURRENT_LIST_DIR}/host/zvfilterhost.cpp)
target_include_directories(zvfilterhost PRIVATE ${FREEIMAGE_INCLUDE_DIR})
target_link_libraries(zvfilterhost PRIVATE zv_filter_host zv_platform ${FREEIMAGE_LIBRARY}
                      ${CMAKE_DL_LIBS})
add_dependencies(zvfilterhost ZorvellineQoshPlugin)

# The filter entry run inside the test's own process (the plug-in's code linked in): the pixel
# converters, and the window's road with a window starter of the test's own.
file(GLOB ZV_PLUGIN_INPROCESS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/inprocess/*.cpp)
add_executable(test_plugin_inprocess ${ZV_PLUGIN_INPROCESS_TESTS})
target_link_libraries(test_plugin_inprocess PRIVATE zv_plugin_objects zv_filter_host
                      zv_test_support)
gtest_discover_tests(test_plugin_inprocess PROPERTIES LABELS plugin DISCOVERY_TIMEOUT 120)
