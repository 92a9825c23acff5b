// Feeds arbitrary texts to every GUID parser and checks the round trips that must hold.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zfw/exception.h"
#include "zfw/guid.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* ctext = text.c_str();  // stops at an embedded NUL, as a C caller would

    for (zfw::GuidOrder order : {zfw::GuidOrder::kStorage, zfw::GuidOrder::kGuid}) {
        const zfw::GuidBytes guid = zfw::GuidFromString(ctext, order);
        if (zfw::GuidFromString(zfw::GuidToString(guid, order).c_str(), order) != guid) std::abort();
        if (zfw::IsGuidString(ctext) && zfw::GuidToString(guid, order) != Lower(ctext)) std::abort();
        try {
            const zfw::GuidBytes dn = zfw::GuidFromExtendedDn(text, order);
            if (zfw::GuidFromExtendedDn(zfw::GuidToExtendedDn(dn, order), order) != dn) std::abort();
        } catch (const zfw::BadDataException&) {
        }
    }
    try {
        const std::string swapped = zfw::SwapGuidString(text);
        if (zfw::SwapGuidString(swapped) != text) std::abort();
    } catch (const zfw::BadDataException&) {
    }
    return 0;
}
