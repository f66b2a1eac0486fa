# Writes the file INPUT as one C++ raw string literal into OUTPUT (for an
# #include inside an initializer).
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}.tmp" "R\"__source__(${content})__source__\"\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
