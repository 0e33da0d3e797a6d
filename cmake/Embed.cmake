# xpsrender_embed(<target> <name> <file>)
#
# Compiles a data file into a target. The target's sources include "embedded/<name>.h" and call
# `std::span<const std::uint8_t> xpsrender::embedded::<name>()`. The bytes are 8-aligned.
# `<name>_md5()` is the MD5 of the bytes, worked out as they are compiled in.
function(xpsrender_embed target name file)
  set(stem ${PROJECT_BINARY_DIR}/generated/embedded/${name})
  file(CONFIGURE OUTPUT ${stem}.h CONTENT [[
#pragma once
#include <array>
#include <cstdint>
#include <span>
namespace xpsrender::embedded {
std::span<const std::uint8_t> @name@();
std::array<std::uint8_t, 16> @name@_md5();
}
]] @ONLY)
  add_custom_command(
    OUTPUT ${stem}.cpp
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${stem}.cpp -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  target_sources(${target} PRIVATE ${stem}.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${INPUT} digits HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${digits}")
  file(MD5 ${INPUT} digest)
  string(REGEX REPLACE "(..)" "0x\\1," digest "${digest}")
  file(WRITE ${OUTPUT} "#include \"${NAME}.h\"
std::span<const std::uint8_t> xpsrender::embedded::${NAME}() {
  alignas(8) static const std::uint8_t bytes[] = {${bytes}};
  return bytes;
}
std::array<std::uint8_t, 16> xpsrender::embedded::${NAME}_md5() { return {${digest}}; }
")
endif()
