# The network tests read the shipped models from resources/ and their fixtures from the source tree.
if(TARGET test_network)
  target_compile_definitions(test_network PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(test_network PRIVATE ${FREEIMAGE_INCLUDE_DIR})
endif()
