# Engine tests read small committed photographs from tests/engine/fixtures in the source tree.
if(TARGET test_engine)
  target_compile_definitions(test_engine PRIVATE ZV_ENGINE_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()
