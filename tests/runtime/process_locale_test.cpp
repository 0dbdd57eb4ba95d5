// With KEL_TEST_PROCESS_LOCALE set, the whole test program runs under that
// locale, as inside a localised client that called setlocale: CTest runs
// the reader, conversion and formatting suites so once more under a German
// locale (tests/CMakeLists.txt). A locale that cannot be set skips them all,
// with the reason.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class ProcessLocale : public ::testing::Environment {
public:
    void SetUp() override {
        const char* name = std::getenv("KEL_TEST_PROCESS_LOCALE");
        if (name == nullptr || *name == '\0') {
            return;
        }
        if (std::setlocale(LC_ALL, name) == nullptr) {
            GTEST_SKIP() << "the locale " << name << " cannot be set here (on Linux the test "
                         << "setup generates it with localedef, from Debian's locales package)";
        }
        std::printf("process locale: %s, decimal point '%s'\n", name,
                    std::localeconv()->decimal_point);
    }
};

const auto* const g_processLocale = ::testing::AddGlobalTestEnvironment(new ProcessLocale);

}  // namespace
