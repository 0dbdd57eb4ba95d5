#pragma once
// A fresh directory under /tmp, removed with everything in it at the end.
#include <string>

namespace Zarn::KelHost {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `content` to Path()/relative, creating the directories on the way.
    void Write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace Zarn::KelHost
