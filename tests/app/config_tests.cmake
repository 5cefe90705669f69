# Tests of the configuration, credentials, logs, terms record and first-run wizard.
tandrel_add_test(NAME app_crypto_test SOURCES crypto_test.cpp LIBS tandrel_app)
tandrel_add_test(NAME app_credential_manager_test SOURCES credential_manager_test.cpp LIBS tandrel_app)
tandrel_add_test(NAME app_log_config_test SOURCES log_config_test.cpp LIBS tandrel_app)
tandrel_add_test(NAME app_config_test SOURCES config_test.cpp LIBS tandrel_app)
tandrel_add_test(NAME app_token_store_test SOURCES token_store_test.cpp LIBS tandrel_app)
tandrel_add_test(NAME app_disclaimer_test SOURCES disclaimer_test.cpp LIBS tandrel_app PkgConfig::HTTPLIB)

if(NOT TANDREL_TSAN)
  # Against a real Secret Service: a private D-Bus session with GNOME Keyring around the binary.
  add_executable(app_secret_service_test secret_service_test.cpp)
  target_link_libraries(app_secret_service_test PRIVATE tandrel_app GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(app_secret_service_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME app_secret_service_test
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/with_secret_service.sh $<TARGET_FILE:app_secret_service_test>)
  set_tests_properties(app_secret_service_test PROPERTIES TIMEOUT 120)

  # The client with a do-nothing "test" adapter, for the end-to-end wizard test.
  add_executable(tandrel_test_client test_client_main.cpp)
  target_link_libraries(tandrel_test_client PRIVATE tandrel_app)
  set_target_properties(tandrel_test_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  tandrel_add_test(NAME app_wizard_e2e_test SOURCES wizard_e2e_test.cpp LIBS PkgConfig::HTTPLIB nlohmann_json::nlohmann_json
    tandrel_platform)
  target_compile_definitions(app_wizard_e2e_test PRIVATE
    TANDREL_TEST_CLIENT="$<TARGET_FILE:tandrel_test_client>" TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(app_wizard_e2e_test tandrel_test_client tandrel)
endif()
