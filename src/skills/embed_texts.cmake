# Writes OUTPUT, a C++ source holding the texts of the files named in ENTRIES
# ("id|path" items separated by commas) as the table kyv::skills::detail::<NAME>.
string(REPLACE "," ";" entries "${ENTRIES}")
set(delim "kyv_text")
set(body "")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} id)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${entry}" ${from} -1 file)
  file(READ "${file}" content)
  string(FIND "${content}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter )${delim}\"")
  endif()
  string(APPEND body "    {\"${id}\", R\"${delim}(${content})${delim}\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from the texts' source files: edit those, not this one.\n"
  "#include \"skills/embedded_texts.h\"\n\n"
  "namespace kyv::skills::detail {\n\n"
  "const std::span<const EmbeddedText> ${NAME} = [] {\n"
  "  static const EmbeddedText texts[] = {\n${body}  };\n"
  "  return std::span<const EmbeddedText>(texts);\n"
  "}();\n\n"
  "}  // namespace kyv::skills::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
