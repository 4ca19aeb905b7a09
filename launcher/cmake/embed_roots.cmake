# Writes a C++ source that defines talvoren::net::root_certificates() as the
# concatenation of the PEM files given in INPUTS ("|"-separated), so the set of
# trusted roots is fixed when the launcher is built and carried inside it.
#   cmake -DOUTPUT=roots.cpp -DINPUTS=a.pem|b.pem -P embed_roots.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(hex "")
foreach(input IN LISTS inputs)
  file(READ "${input}" part HEX)
  # Each file ends with a line feed in practice; add one so PEM blocks of
  # consecutive files never run together.
  string(APPEND hex "${part}0a")
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One source line per PEM line keeps the file readable by tools.
string(REPLACE "'\\x0a'," "'\\x0a',\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from: ${INPUTS}\n"
  "#include \"net/root_certificates.hpp\"\n\n"
  "namespace talvoren::net {\nnamespace {\nconstexpr char kRoots[] = {\n${bytes}};\n}  // namespace\n\n"
  "std::string_view root_certificates() { return {kRoots, sizeof kRoots}; }\n\n"
  "}  // namespace talvoren::net\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
