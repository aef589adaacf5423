# Writes a C++ source holding the bytes of INPUT as an array named by SYMBOL.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}. Do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace kelo::manifest {\nnamespace {\nconstexpr std::uint8_t data[] = {\n${bytes}};\n}  // namespace\n\nstd::span<const std::uint8_t> ${SYMBOL}() noexcept { return {data, ${size}}; }\n\n}  // namespace kelo::manifest\n")
