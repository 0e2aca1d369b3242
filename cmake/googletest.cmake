# GoogleTest for the tests. Where it is missing, configure installs it with tools/deps.sh
# (apt-get, through sudo when not root), so that the test workflow needs nothing but the
# compiler and CMake; where that fails, it stops with the one command to run.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest: not found, installing it with tools/deps.sh --tests")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/deps.sh --tests
                  RESULT_VARIABLE qorva_deps_status)
  if(qorva_deps_status EQUAL 0)
    find_package(GTest QUIET)
  endif()
  if(NOT GTest_FOUND)
    # Short enough for CMake to leave on one line.
    message(FATAL_ERROR "GoogleTest is missing: install it with `sudo bash tools/deps.sh`")
  endif()
endif()
message(STATUS "GoogleTest: found ${GTest_VERSION}")
