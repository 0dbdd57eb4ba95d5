#pragma once
// Puts the test process under a German locale (decimal comma) for the
// lifetime of the object, as a localised client does with
// setlocale(LC_ALL, ""), and restores the previous locale afterwards.
//
// On Linux the locale is de_DE.UTF-8: the system's own when it has one,
// otherwise the copy that the test setup generates with localedef under the
// build folder (tests/CMakeLists.txt). Under Wine it is German_Germany.1252.
// A test that cannot have it skips with the reason, never passes silently:
//
//   GermanLocale german;
//   if (!german.Active()) GTEST_SKIP() << german.Problem();
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Zarn::TestSupport {

class GermanLocale {
public:
    GermanLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        previous_ = previous != nullptr ? previous : "C";
#if defined(_WIN32)
        const char* name = "German_Germany.1252";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        if (!active_) {
            problem_ = std::string(name) + " cannot be set under this Windows or Wine";
        }
#else
        const char* name = "de_DE.UTF-8";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
#if defined(KEL_TEST_BINARY_DIR)
        if (!active_) {
            // glibc reads LOCPATH on every setlocale call.
            const std::string generated = std::string(KEL_TEST_BINARY_DIR) + "/locales";
            ::setenv("LOCPATH", generated.c_str(), 1);
            active_ = std::setlocale(LC_ALL, name) != nullptr;
            ::unsetenv("LOCPATH");
            if (!active_) {
                problem_ = std::string(name) + " is neither installed nor generated in " +
                           generated +
                           " (the test setup needs localedef and the de_DE source "
                           "of Debian's locales package)";
            }
        }
#else
        if (!active_) {
            problem_ = std::string(name) + " is not installed";
        }
#endif
#endif
        if (active_ && std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
            problem_ = std::string(name) + " was set but does not write a decimal comma";
            Restore();
        }
    }
    ~GermanLocale() {
        Restore();
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    bool Active() const {
        return active_;
    }
    const std::string& Problem() const {
        return problem_;
    }

private:
    void Restore() {
        if (active_) {
            std::setlocale(LC_ALL, previous_.c_str());
            active_ = false;
        }
    }

    std::string previous_;
    std::string problem_;
    bool active_ = false;
};

}  // namespace Zarn::TestSupport
