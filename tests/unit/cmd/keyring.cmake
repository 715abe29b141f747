# The secret-store cases of unit_cmd, run against a real gnome-keyring started on a private
# D-Bus session bus (run-with-keyring.sh). Outside that runner they skip themselves.
if(TARGET unit_cmd)
  add_test(NAME cmd.keyring
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-with-keyring.sh $<TARGET_FILE:unit_cmd>
                   --gtest_filter=ConnectionsKeyring.*)
  set_tests_properties(cmd.keyring PROPERTIES TIMEOUT 120)
endif()
