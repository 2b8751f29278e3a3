# Turns one file into a C++ source holding its bytes:
#   cmake -DIN=file.png -DOUT=file.cpp -DSYMBOL=kName -P embed.cmake
# The source defines `const unsigned char SYMBOL[]` and `const std::size_t SYMBOL_size`
# in namespace qvn::pictures.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 32 bytes so compilers and editors cope.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace qvn::pictures {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n"
  "}  // namespace qvn::pictures\n")
file(RENAME "${OUT}.tmp" "${OUT}")
