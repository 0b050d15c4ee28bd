# cmake -DIN=<text file> -DOUT=<cpp file> -DFUNCTION=<name> -P embed_text.cmake
# Writes `std::string_view lomarin::<name>()` returning the file's bytes.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include <string_view>

namespace lomarin {
namespace {
constexpr char kText[] = {
    ${bytes}'\\0'};
}  // namespace

std::string_view ${FUNCTION}() { return {kText, sizeof kText - 1}; }

}  // namespace lomarin
")
file(RENAME "${OUT}.tmp" "${OUT}")
