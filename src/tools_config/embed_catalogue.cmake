# Writes OUTPUT, a C++ source that holds the text of INPUT as the constant
# kyv::tools_config::detail::kCatalogueJson.
file(READ "${INPUT}" content)
set(delim "kyv_catalogue")
string(FIND "${content}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delim}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from catalogue.json at build time: edit that file, not this one.\n"
  "#include \"tools_config/catalogue_data.h\"\n\n"
  "namespace kyv::tools_config::detail {\n\n"
  "const std::string_view kCatalogueJson = R\"${delim}(${content})${delim}\";\n\n"
  "}  // namespace kyv::tools_config::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
