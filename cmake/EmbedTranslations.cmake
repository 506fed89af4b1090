# Turns resources/translations/<language>.json into a C++ source holding each
# table as a raw string, keyed by its language identifier.
file(GLOB tables "${INPUT_DIR}/*.json")
list(SORT tables)
set(body "// Generated from resources/translations; do not edit.\n#include <string_view>\n#include <utility>\n#include <vector>\nnamespace tessvane::detail {\nconst std::vector<std::pair<std::string_view, std::string_view>>& embeddedTranslations() {\n  static const std::vector<std::pair<std::string_view, std::string_view>> tables = {\n")
foreach(table IN LISTS tables)
  get_filename_component(language "${table}" NAME_WE)
  file(READ "${table}" content)
  string(APPEND body "    {\"${language}\", R\"tessvane-json(${content})tessvane-json\"},\n")
endforeach()
string(APPEND body "  };\n  return tables;\n}\n}  // namespace tessvane::detail\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
