#pragma once
// The region/locale folders of the assets directory, as a person would choose
// among them. The asset service looks a file up in DIR/<region>/<locale>/,
// then DIR/<locale>/, then DIR/, so each folder that holds a file stands for
// one choice:
//   DIR itself      region "",  locale ""
//   DIR/L           region "",  locale L
//   DIR/R/L         region R,   locale L
// Only names the asset service would use are listed (plain, valid UTF-8), and
// only folders that lie inside DIR once links are followed. Names beginning
// with "." are left out: version control and editors keep their folders there.
#include <string>
#include <vector>

namespace Zarn::KelHost {

struct RegionLocale {
    std::string region;
    std::string locale;

    bool operator==(const RegionLocale&) const = default;
    // clang-tidy 14 takes the defaulted comparison's own zero for a null pointer.
    auto operator<=>(const RegionLocale&) const = default;  // NOLINT(modernize-use-nullptr)
};

// Sorted by region, then locale. An unreadable directory lists nothing.
std::vector<RegionLocale> ListRegionLocales(const std::string& directory);

// {"current": {"region", "locale"}, "regionLocales": [{"region", "locale"}, ...]}
std::string RegionLocalesJson(const RegionLocale& current,
                              const std::vector<RegionLocale>& available);

}  // namespace Zarn::KelHost
