# Writes a .cpp holding a text file's bytes, so scripts stay real files in the tree.
# -D INPUT=... -D OUTPUT=... -D SYMBOL=... -D NAMESPACE=...
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace ${NAMESPACE} {\n"
  "namespace { constexpr char text[] = {${bytes} 0}; }\n"
  "std::string_view ${SYMBOL}() { return {text, ${byte_count}}; }\n"
  "}\n")
