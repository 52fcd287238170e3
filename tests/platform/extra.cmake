# Bundle-shaped fixtures for the resource lookup tests: an application-shaped executable and a
# plug-in-shaped shared object, each with the platform library linked in and each in its own bundle
# with a Resources folder holding files of the same names but different contents.
if(NOT TARGET test_platform)
  return()
endif()

set(ZV_PROBE_BUNDLES ${CMAKE_BINARY_DIR}/tests/platform-bundles)
set(ZV_PROBE_HOST_BUNDLE ${ZV_PROBE_BUNDLES}/HostProbe.app)
set(ZV_PROBE_PLUGIN_BUNDLE ${ZV_PROBE_BUNDLES}/PluginProbe.plugin)

add_executable(zv_host_probe ${CMAKE_CURRENT_LIST_DIR}/fixtures/HostProbe.cpp)
target_link_libraries(zv_host_probe PRIVATE zv_platform)
target_include_directories(zv_host_probe PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(zv_host_probe PROPERTIES
  OUTPUT_NAME HostProbe
  RUNTIME_OUTPUT_DIRECTORY ${ZV_PROBE_HOST_BUNDLE}/Contents/MacOS)

add_library(zv_plugin_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/PluginProbe.cpp)
target_link_libraries(zv_plugin_probe PRIVATE zv_platform)
target_include_directories(zv_plugin_probe PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(zv_plugin_probe PROPERTIES
  PREFIX "" SUFFIX "" OUTPUT_NAME PluginProbe
  LIBRARY_OUTPUT_DIRECTORY ${ZV_PROBE_PLUGIN_BUNDLE}/Contents/MacOS)

foreach(bundle host plugin)
  if(bundle STREQUAL "host")
    set(resources ${ZV_PROBE_HOST_BUNDLE}/Contents/Resources)
  else()
    set(resources ${ZV_PROBE_PLUGIN_BUNDLE}/Contents/Resources)
  endif()
  file(MAKE_DIRECTORY ${resources}/folder.res)
  file(WRITE ${resources}/probe.txt "${bundle} bundle probe")
  file(WRITE ${resources}/${bundle}only.txt "only in the ${bundle} bundle")
  file(WRITE ${resources}/empty.bin "")
  file(WRITE ${resources}/model.v2.cnn "${bundle} model v2")
  file(WRITE ${resources}/noextension "${bundle} without extension")
endforeach()

add_dependencies(test_platform zv_host_probe zv_plugin_probe)
target_compile_definitions(test_platform PRIVATE
  ZV_PROBE_HOST_BUNDLE="${ZV_PROBE_HOST_BUNDLE}"
  ZV_PROBE_PLUGIN_BUNDLE="${ZV_PROBE_PLUGIN_BUNDLE}")
