// Loads arbitrary bytes as a property file and as a list file, then runs every query on them.
#include "props/props_internal.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Site variables must not depend on the host running the fuzzer.
constexpr const char* NO_SITE_DIR = "/nonexistent-props-fuzz/";

void queryEverything(Properties2Handle* h) {
    int status = 0;
    const ValueList* all = getPropertyList(h, nullptr, &status);
    for (int i = 0; i < valueListCount(all) && i < 64; ++i) {
        const char* name = valueListItem(all, i, 0);
        const char* raw = valueListItem(all, i, 2);
        getPropertyWithDefault(h, name, "def", &status);
        getInt(h, name, 1, &status);
        getUInt(h, name, 1, &status);
        getBool(h, name, true, &status);
        getTime(h, name, 'm', 2, &status);
        std::string text = raw;
        expandEnvVariables(h, &text);
        unExpandEnvVariables(h, &text);
        escapeValueText(text.c_str(), i % 2, i % 3 == 0);
        getPropertyList(h, name, &status);
        // list files named by the input are not opened: they would reach the host's files
        if (std::string(raw).compare(0, 5, "file:") == 0) continue;
        const ValueList* list = getValueList(h, name, "a,b", &status);
        valueListToString(h, list, i % 2, &status);
        isStringInPropertyList(h, name, "a", nullptr, &status);
    }
    isStringInPropertyList(nullptr, "k", "x", valueListItem(all, 0, 1), &status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int mode = data[0] & 1;
    std::string config(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = config.find("\n---\n");
    std::string listText = cut == std::string::npos ? config : config.substr(cut + 5);
    if (cut != std::string::npos) config.resize(cut);

    Properties2Handle* h = nullptr;
    if (newPropsTraced(&h, mode, nullptr, nullptr) != 0) return 0;
    if (!config.empty()) {
        FILE* f = fmemopen(config.data(), config.size(), "r");
        if (f) {
            loadFromStreamAt(h, f, mode, NO_SITE_DIR);
            fclose(f);
        }
    }
    queryEverything(h);
    if (!listText.empty()) {
        FILE* f = fmemopen(listText.data(), listText.size(), "r");
        if (f) {
            ValueList list(1);
            readListFile(h, f, &list);
            fclose(f);
        }
    }
    deleteProps(h);
    return 0;
}
