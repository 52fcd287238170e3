# Engine tests read small committed photographs from tests/engine/fixtures in the source tree.
if(TARGET test_engine)
  target_compile_definitions(test_engine PRIVATE ZV_ENGINE_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
  # CMYK JPEG fixtures are written with libjpeg itself: the image library writes no CMYK JPEG.
  find_package(JPEG REQUIRED)
  target_link_libraries(test_engine PRIVATE JPEG::JPEG)
endif()

# The engine's device choice with two OpenCL devices: PoCL exposes two when POCL_DEVICES names
# them, and the ICD loads once per process, so these run in an executable of their own whose
# environment is set before the first OpenCL call (as the inference runtime's own fallback tests).
file(GLOB ZV_ENGINE_TWO_DEVICE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/twodevices/*.cpp)
if(ZV_ENGINE_TWO_DEVICE_SOURCES)
  add_executable(test_engine_twodevices ${ZV_ENGINE_TWO_DEVICE_SOURCES})
  target_link_libraries(test_engine_twodevices PRIVATE zv_test_support)
  gtest_discover_tests(test_engine_twodevices
    PROPERTIES LABELS engine ENVIRONMENT "POCL_DEVICES=pthread basic"
    DISCOVERY_TIMEOUT 120)
endif()
