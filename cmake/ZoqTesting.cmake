# zoq_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [WINDOW])
# One GoogleTest executable per area. Tests are discovered before they run, never at build time:
# a Qt binary without a display would abort the build. WINDOW tests use the real X server that
# scripts/test provides (xvfb); all others run on the offscreen platform.
function(zoq_gtest name)
  cmake_parse_arguments(ARG "WINDOW" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zoq_test_support ${ARG_LIBS})
  set(env ${ARG_ENVIRONMENT})
  if(ARG_WINDOW)
    list(APPEND env "QT_QPA_PLATFORM=xcb")
    list(APPEND ARG_LABELS window)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  if(env)
    string(REPLACE ";" "\\;" env "${env}")
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
