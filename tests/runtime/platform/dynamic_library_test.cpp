/*
 * Opens shared libraries, looks up functions in them by name and closes them again, with both ways
 * of opening held to the same results. A failed open gives null and leaves its reason in
 * LibraryError, and lookup and close accept that null handle.
 */
#include "runtime/platform/dynamic_library.h"

#include <gtest/gtest.h>

#include "runtime/platform/tracing_library.h"

namespace Zarn::Platform {
namespace {

TEST(DynamicLibraryTest, AMissingLibraryIsNullWithTheSystemsReason) {
    EXPECT_EQ(OpenLibrary(nullptr), nullptr);
    EXPECT_EQ(OpenLibrary(KEL_TEST_BINARY_DIR "/no-such-library-here"), nullptr);
    // Read before the next open, so the text belongs to the path that just failed.
    EXPECT_FALSE(LibraryError().empty());
    EXPECT_EQ(OpenLibraryKeptLoaded(KEL_TEST_BINARY_DIR "/no-such-library-here"), nullptr);
    EXPECT_EQ(FindLibrarySymbol(nullptr, "EventWrite"), nullptr);
    CloseLibrary(nullptr);
}

TEST(DynamicLibraryTest, LoadsByPathAndFindsExportsOnly) {
    // The stand-in tracing provider, built as a library of this system.
    for (auto open : {&OpenLibrary, &OpenLibraryKeptLoaded}) {
        LibraryHandle library = open(KEL_TRACE_STUB_PATH);
        // Without a library the lookups below would pass or fail for the wrong reason, so a null
        // ends the test here.
        ASSERT_NE(library, nullptr) << LibraryError();
        EXPECT_NE(FindLibrarySymbol(library, "EventRegister"), nullptr);
        EXPECT_NE(FindLibrarySymbol(library, "KelTraceStubReset"), nullptr);
        EXPECT_EQ(FindLibrarySymbol(library, "NoSuchFunction"), nullptr);
        CloseLibrary(library);
    }
}

TEST(DynamicLibraryTest, TheSystemsTracingLibraryOffersTheThreeFunctions) {
#if defined(_WIN32)
    LibraryHandle library = OpenLibrary(TracingProviderLibraryName());
    ASSERT_NE(library, nullptr) << TracingProviderLibraryName() << ": " << LibraryError();
    for (const char* name : {"EventRegister", "EventWrite", "EventUnregister"}) {
        EXPECT_NE(FindLibrarySymbol(library, name), nullptr) << name;
    }
    CloseLibrary(library);
#else
    GTEST_SKIP() << "no system tracing library here: " << TracingProviderLibraryName()
                 << " is a stand-in that only tests load, by path";
#endif
}

}  // namespace
}  // namespace Zarn::Platform
