# Script mode: INPUT, OUTPUT, SYMBOL. Writes the file's bytes as a char array.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){16})" "\\1\n  " body "${body}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace {\nconst char data[] = {\n  ${body}'\\0'};\n}\n\nextern const std::string_view ${SYMBOL}(data, ${size});\n")
