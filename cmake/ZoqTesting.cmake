# zoq_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [WINDOW] [TIMEOUT s]
#           [RESOURCE_LOCK name])
# One GoogleTest executable per area. Tests are discovered before they run, never at build time:
# a Qt binary without a display would abort the build. WINDOW tests use the real X server that
# scripts/test provides (Xvfb); all others run on the offscreen platform. Executables whose tests
# write the same items of the run's one Secret Service (the API keys) share a RESOURCE_LOCK, so
# that they take turns.
function(zoq_gtest name)
  cmake_parse_arguments(ARG "WINDOW" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zoq_test_support ${ARG_LIBS})
  set(env ${ARG_ENVIRONMENT})
  set(labels ${ARG_LABELS})
  if(ARG_WINDOW)
    list(APPEND env "QT_QPA_PLATFORM=xcb")
    list(APPEND labels window)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties (several labels or variables), so they
  # are applied by a script CTest includes after the discovered tests.
  if(labels OR env OR ARG_RESOURCE_LOCK)
    set(props "")
    if(ARG_RESOURCE_LOCK)
      string(APPEND props " RESOURCE_LOCK ${ARG_RESOURCE_LOCK}")
    endif()
    if(labels)
      string(APPEND props " LABELS \"${labels}\"")
    endif()
    if(env)
      string(APPEND props " ENVIRONMENT \"${env}\"")
    endif()
    set(post "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${post}" "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${post}")
  endif()
endfunction()
