# Compiler flags shared by every target of the tree.
add_compile_options(-Wall -Wextra)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  add_compile_options(-Werror)
endif()

if(CAMC_SANITIZE)
  add_compile_options(-fsanitize=${CAMC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CAMC_SANITIZE})
endif()

if(CAMC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CAMC_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Coverage in every library, so that a fuzz target that links one explores it;
  # only the fuzz targets themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
