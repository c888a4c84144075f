#include "files/windows/wide_text.h"
#include "record/host_name.h"

#include <windows.h>

#include <array>

namespace velkor {

// A DNS label is at most 63 characters; a longer name than the buffer holds is told as none.
std::string hostName() {
    std::array<wchar_t, 256> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size) || size >= name.size()) {
        return {};
    }
    return utf8FromWide(std::wstring(name.data(), size));
}

} // namespace velkor
