#pragma once
// The program's outermost frame: memory that runs out anywhere on the main
// thread ends the program with a message and a failure status, not with the
// C++ library's abort. (The workers and the front door's thread catch their
// own: a request that runs out is answered 500.)
#include <functional>

namespace Zarn::KelHost {

inline constexpr int kOutOfMemoryStatus = 3;

int RunReportingOutOfMemory(const std::function<int()>& program);

}  // namespace Zarn::KelHost
