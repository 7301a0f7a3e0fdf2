# A throwaway PostgreSQL cluster for the tests that need a database: the
# fixture `pg` starts it in the build tree before them and stops it after.
# Such tests set FIXTURES_REQUIRED pg, RESOURCE_LOCK pg (they share the
# tables, and one restarts the server) and ENVIRONMENT ${TEST_PG_ENVIRONMENT}.
set(TEST_PG_PORT 5432 CACHE STRING "Port on localhost for the tests' PostgreSQL cluster")

# Spaces, a single quote and a backslash: the password must reach the server
# verbatim. No ";", which would split the ENVIRONMENT list.
set(TEST_PG_PASSWORD "test pass 'phrase' with \\ backslash")
set(TEST_PG_DIR ${CMAKE_BINARY_DIR}/.testdb)
set(TEST_PG_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pg-cluster.sh)
set(TEST_PG_ENVIRONMENT
    "TEST_PG_PORT=${TEST_PG_PORT}"
    "TABLOTEKA_DB_PASSWORD=${TEST_PG_PASSWORD}"
    "TEST_PG_DIR=${TEST_PG_DIR}"
    "TEST_PG_SCRIPT=${TEST_PG_SCRIPT}")

add_test(NAME pg_cluster_start COMMAND bash ${TEST_PG_SCRIPT} start ${TEST_PG_DIR} ${TEST_PG_PORT})
set_tests_properties(pg_cluster_start PROPERTIES
    FIXTURES_SETUP pg
    ENVIRONMENT "TABLOTEKA_DB_PASSWORD=${TEST_PG_PASSWORD}"
    TIMEOUT 120)
add_test(NAME pg_cluster_stop COMMAND bash ${TEST_PG_SCRIPT} stop ${TEST_PG_DIR})
set_tests_properties(pg_cluster_stop PROPERTIES FIXTURES_CLEANUP pg TIMEOUT 120)

# gtest_discover_tests for a test program that needs the cluster; further
# fixtures it needs follow the target (e.g. site_port). The environment is
# set from a file of our own that CTest reads after the discovered tests:
# gtest_discover_tests' PROPERTIES cannot carry a list.
include(GoogleTest)
function(pg_discover_tests target)
  set(fixtures pg ${ARGN})
  gtest_discover_tests(${target} TEST_LIST ${target}_TESTS)
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_pg_env.cmake)
  file(WRITE ${env_file}
      "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
      "      FIXTURES_REQUIRED \"${fixtures}\" RESOURCE_LOCK pg\n"
      "      ENVIRONMENT [==[${TEST_PG_ENVIRONMENT}]==])\n"
      "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()
