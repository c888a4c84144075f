# cmake -DIMAGE=<file> -DOUTPUT=<source> -P embed.cmake
# Writes the definition of the image array declared in update/firmware_image.h.
file(READ "${IMAGE}" hex HEX)
# Sixteen bytes to a line, one chunk of the transfer each.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
    "    \\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${IMAGE}; do not edit.
#include \"update/firmware_image.h\"

namespace velkor {

const std::array<std::uint8_t, kFirmwareImageSize> kFirmwareImage = {
${hex}};

} // namespace velkor
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
