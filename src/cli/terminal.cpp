#include "cli/terminal.h"

namespace velkor::cli {

void FileWriter::write(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream_);
    std::fflush(stream_);
}

} // namespace velkor::cli
