# End-to-end tests under Wine; WINDOWS_BUILD_DIR holds the cross build.
add_test(NAME resources COMMAND bash ${e2e}/check_resources.sh ${WINDOWS_BUILD_DIR}/Update.exe)
add_wine_test(update update.sh)
# The window test moves the pointer and reads what the screen shows: no
# other test's windows may stand in its way.
add_wine_test(window window.sh)
set_tests_properties(window_zh window_C PROPERTIES RUN_SERIAL ON)
add_wine_test(bad_input bad_input.sh)
add_test(NAME fault_injection COMMAND bash ${e2e}/fault_injection.sh ${WINDOWS_BUILD_DIR} 50)
set_tests_properties(fault_injection PROPERTIES
  ENVIRONMENT "LC_ALL=zh_CN.UTF-8" FIXTURES_REQUIRED wine TIMEOUT 1500)
if(EXISTS ${e2e}/ini_diff.sh)
  add_test(NAME ini_diff COMMAND bash ${e2e}/ini_diff.sh ${WINDOWS_BUILD_DIR}/ini_diff.exe)
  set_tests_properties(ini_diff PROPERTIES ENVIRONMENT "LC_ALL=zh_CN.UTF-8" FIXTURES_REQUIRED wine)
endif()
add_wine_test(round_trip round_trip.sh)
add_test(NAME ini_kill COMMAND bash ${e2e}/ini_kill.sh ${WINDOWS_BUILD_DIR} 40)
set_tests_properties(ini_kill PROPERTIES ENVIRONMENT "LC_ALL=zh_CN.UTF-8" FIXTURES_REQUIRED wine)
add_wine_test(paths paths.sh)
add_wine_test(self_update self_update.sh)
add_wine_test(failures failures.sh)
# Its installs on a tmpfs of their own: under Wine two such installs can
# have one identity (no volume serial, the same inode), and one helper per
# install would keep the second from running.
set_tests_properties(failures_zh failures_C PROPERTIES RESOURCE_LOCK tmpfs_install)
add_wine_test(early_kill early_kill.sh 20)
add_wine_test(transaction transaction.sh)
add_test(NAME runtime COMMAND bash ${e2e}/runtime.sh ${WINDOWS_BUILD_DIR})
set_tests_properties(runtime PROPERTIES FIXTURES_REQUIRED wine)
add_wine_test(torn torn.sh)
add_wine_test(services services.sh)
add_wine_test(install_kinds install_kinds.sh)
add_wine_test(interrupted interrupted.sh)
# A record over 16 MB: an update of 37,000 files, interrupted and then put
# back by a run whose copy fails; the run that applies it (6 to 8 minutes of
# Wine's XCOPY and RMDIR) only with BIG_RECORD_APPLY=1.
add_wine_test(interrupted_big interrupted.sh big_record)
add_wine_test(trust trust.sh)
