# The inference tests that need two OpenCL devices: PoCL exposes two when POCL_DEVICES names
# them. The ICD loads once per process, so they run in an executable of their own whose
# environment is set before the first OpenCL call.
file(GLOB ZV_TWO_DEVICE_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/inference/twodevices/*.cpp)
if(ZV_TWO_DEVICE_TEST_SOURCES)
  add_executable(test_inference_twodevices ${ZV_TWO_DEVICE_TEST_SOURCES})
  target_include_directories(test_inference_twodevices PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/inference)
  target_link_libraries(test_inference_twodevices PRIVATE zv_test_support)
  gtest_discover_tests(test_inference_twodevices
    PROPERTIES LABELS inference ENVIRONMENT "POCL_DEVICES=pthread basic"
    DISCOVERY_TIMEOUT 120)
endif()
