# Writes the header of one embedded Python source (see EmbedSource.cmake).
file(READ "${SRC}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Made at build time from ${BASE}; edit that file instead.\n"
  "#pragma once\n\n"
  "inline constexpr char ${NAME}[] = {\n    ${bytes}0x00};\n"
  "inline constexpr char ${NAME}File[] = \"${BASE}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
