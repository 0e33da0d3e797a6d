# Language, warnings and code generation for everything in the project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The libraries also go into the loadable module, which exports its entry points and nothing else.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# The build type of the sanitizer builds: fast enough to render, with the library's assertions on.
set(CMAKE_CXX_FLAGS_CHECKED "-O1 -g1 -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")
# The build type of the coverage build. The counters go in before inlining, so -O1 still counts every
# function; they are updated atomically because the filter runs jobs on several threads.
# XPSRENDER_COVERAGE lets a child process write its counts before it ends without exit handlers.
set(CMAKE_CXX_FLAGS_COVERAGE "-O1 -g --coverage -fprofile-update=atomic -DXPSRENDER_COVERAGE")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_COVERAGE "--coverage")
endforeach()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
# The fuzzers are built by another compiler, whose warnings the code is not held to.
if(NOT XPSRENDER_FUZZ)
  add_compile_options(-Werror)
endif()

# Pixels depend on exact float results.
add_compile_options(-ffp-contract=off)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises these inside the standard library's strings and optionals on correct code.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
endif()

if(XPSRENDER_FUZZ)
  # Coverage for the fuzzer in everything; its main only in the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(XPSRENDER_SANITIZERS)
  add_compile_options(-fsanitize=${XPSRENDER_SANITIZERS} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${XPSRENDER_SANITIZERS})
endif()

find_program(CCACHE ccache)
if(CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()
