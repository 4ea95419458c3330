# Helpers that give every module the same kind of target.

# A static library compiled into the deliverables that use it. Hidden visibility
# keeps its globals (the log object above all) private to each deliverable.
function(camc_static_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# A shared library whose visible symbols are exactly those of its version script.
function(camc_shared_library name)
  cmake_parse_arguments(A "" "VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(A_VERSION_SCRIPT)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${A_VERSION_SCRIPT}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${A_VERSION_SCRIPT})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# A GoogleTest program; each test case becomes a CTest test with the given labels.
# FIXTURES names CTest fixtures it needs (media: the files of scripts/make-test-media,
# found through the CAMC_MEDIA environment variable).
function(camc_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    CAMC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CAMC_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Discovery's own PROPERTIES lose the separators of list values (a second
  # label or variable took the properties after it), so they are set by a
  # script of ours that CTest runs after the discovered tests are known.
  # Value-parameterized cases keep their generated names: a printed value may
  # hold addresses, which would rename the test in every build.
  string(MAKE_C_IDENTIFIER "camc_${name}_tests" list_var)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${list_var} NO_PRETTY_VALUES)
  set(env ${A_ENV} "CAMC_MEDIA=${CAMC_MEDIA_DIR}")
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "foreach(t IN LISTS ${list_var})\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES\n"
    "    LABELS [==[${A_LABELS}]==]\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    FIXTURES_REQUIRED [==[${A_FIXTURES}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# A libFuzzer target. With CAMC_FUZZ it is a real fuzzer; otherwise it links a
# small driver that replays every file of its corpus, registered as a CTest.
function(camc_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(CAMC_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}.replay COMMAND ${name} -runs=0 ${A_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES LABELS unit)
    # scripts/fuzz reads the list of targets and their corpora.
    set_property(GLOBAL APPEND PROPERTY CAMC_FUZZ_TARGETS "${name}|${A_CORPUS}")
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES LABELS unit)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
