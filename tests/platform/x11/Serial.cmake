# Read by ctest after the test list is known: these tests move the one pointer
# of the test display and read its pixels, so nothing else may run beside them.
if(DEFINED platform_x11_tests_TESTS)
  set_tests_properties(${platform_x11_tests_TESTS} PROPERTIES RUN_SERIAL TRUE)
endif()
