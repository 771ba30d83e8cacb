# Turns schema.sql into a header with the text as a string constant (run at build time, so an
# edit of the schema rebuilds the store).
file(READ "${SCHEMA}" text)
file(WRITE "${OUT}.tmp" "// Generated from cli/store/schema.sql.\n#pragma once\nnamespace tessaly::cli {\ninline constexpr const char* kStoreSchemaSql = R\"tessaly_schema(${text})tessaly_schema\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
