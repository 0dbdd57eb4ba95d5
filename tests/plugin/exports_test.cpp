// A host finds the plug-in by one name; nothing else of the library (its
// runtime, its statically linked C++ library) may leak into the dynamic
// symbol table where it could clash with the host's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    std::vector<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            symbols.push_back(type + " " + name);
        } else {
            symbols.push_back(line);  // keep anything unexpected visible
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(PluginExportsTest, OnlyTheEntryPointIsExported) {
#if defined(_WIN32)
    GTEST_SKIP() << "a DLL's export table is read on the build machine, with the cross "
                    "objdump: CTest's PluginDll.ExportsOnlyTheEntryPointAndImportsOnlySystemDlls";
#endif
    const std::vector<std::string> symbols = DefinedDynamicSymbols(KEL_PLUGIN_PATH);
    EXPECT_EQ(symbols, std::vector<std::string>{"T load_kel_license_agreement"});
}

}  // namespace
