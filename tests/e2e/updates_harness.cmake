# The harness of the update tests: a build whose updater public key is a test
# key made here with the real minisign tool. Its secret half stays in the
# build folder for the tests to sign packages with.
find_program(KELO_MINISIGN minisign)
set(KELO_E2E_UPDATES_ENV "KELO_UPDATES_HARNESS=")
if(NOT KELO_MINISIGN)
  message(STATUS "minisign missing: the update end-to-end tests skip")
  return()
endif()

set(kelo_updates_key_dir ${CMAKE_CURRENT_BINARY_DIR}/updates-key)
if(NOT EXISTS ${kelo_updates_key_dir}/test.pub OR NOT EXISTS ${kelo_updates_key_dir}/test.key)
  file(REMOVE_RECURSE ${kelo_updates_key_dir})
  file(MAKE_DIRECTORY ${kelo_updates_key_dir})
  execute_process(
    COMMAND ${KELO_MINISIGN} -G -W -p ${kelo_updates_key_dir}/test.pub -s ${kelo_updates_key_dir}/test.key
    RESULT_VARIABLE kelo_minisign_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT kelo_minisign_result EQUAL 0)
    message(WARNING "minisign -G failed: the update end-to-end tests skip")
    return()
  endif()
endif()
execute_process(COMMAND base64 -w0 ${kelo_updates_key_dir}/test.pub
                OUTPUT_VARIABLE kelo_updates_pubkey RESULT_VARIABLE kelo_base64_result)
if(NOT kelo_base64_result EQUAL 0 OR kelo_updates_pubkey STREQUAL "")
  message(WARNING "could not encode the test key: the update end-to-end tests skip")
  return()
endif()

add_executable(kelo-desktop-harness-updates ${CMAKE_CURRENT_LIST_DIR}/harness_updates.cpp)
target_compile_definitions(kelo-desktop-harness-updates PRIVATE
  KELO_HARNESS_UPDATER_PUBKEY="${kelo_updates_pubkey}")
target_link_libraries(kelo-desktop-harness-updates PRIVATE kelo_app kelo_shell_gtk kelo_e2e_automation kelo_warnings)
kelo_beside_web_extensions(kelo-desktop-harness-updates)
set(KELO_E2E_UPDATES_ENV
  "KELO_UPDATES_HARNESS=$<TARGET_FILE:kelo-desktop-harness-updates>;KELO_UPDATES_KEY=${kelo_updates_key_dir}/test.key")
