# The self-update: the manager against the simulator, the Windows script's text, and whole
# client processes that update themselves.
tandrel_add_test(NAME app_update_script_test SOURCES update_script_test.cpp LIBS tandrel_app)
if(NOT TANDREL_TSAN)
  tandrel_add_test(NAME app_update_manager_test SOURCES update_manager_test.cpp LIBS tandrel_app PkgConfig::HTTPLIB)
  add_dependencies(app_update_manager_test tandrel-sim-server tandrel-sign-release)

  add_executable(tandrel_update_probe update_probe_main.cpp)
  set_target_properties(tandrel_update_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  tandrel_add_test(NAME app_self_update_program_test SOURCES self_update_program_test.cpp
    LIBS tandrel_platform PkgConfig::HTTPLIB nlohmann_json::nlohmann_json LABELS e2e)
  target_compile_definitions(app_self_update_program_test PRIVATE
    TANDREL_TEST_CLIENT="$<TARGET_FILE:tandrel_test_client>" TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TANDREL_UPDATE_PROBE="$<TARGET_FILE:tandrel_update_probe>")
  add_dependencies(app_self_update_program_test tandrel_test_client tandrel_under_test tandrel_update_probe
    tandrel-sim-server tandrel-sign-release)
endif()
