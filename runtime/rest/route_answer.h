#pragma once
// What a handler of the typed calling form (typed_route_registration.h)
// answers: a value of its declared answer type, or nothing for
// RouteAnswer<void>, or a failure with its message and HTTP status. A
// success answers with the route's declared success status unless the
// handler names another one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Zarn::Runtime {

template <typename T>
class RouteAnswer {
public:
    using ValueType = T;

    RouteAnswer(T value) : value_(std::move(value)) {}  // NOLINT: an answer is its value

    static RouteAnswer Failure(std::string_view message, std::uint32_t status) {
        RouteAnswer answer;
        answer.error_.assign(message);
        answer.status_ = status;
        return answer;
    }

    // A success answered with `status` instead of the declared one.
    RouteAnswer&& WithStatus(std::uint32_t status) && {
        status_ = status;
        return std::move(*this);
    }

    bool Ok() const noexcept { return value_.has_value(); }
    const T& Value() const& { return *value_; }
    std::string_view Error() const noexcept { return error_; }
    // 0 when the handler named none.
    std::uint32_t Status() const noexcept { return status_; }

private:
    RouteAnswer() = default;

    std::optional<T> value_;
    std::string error_;
    std::uint32_t status_ = 0;
};

template <>
class RouteAnswer<void> {
public:
    using ValueType = void;

    RouteAnswer() = default;

    static RouteAnswer Failure(std::string_view message, std::uint32_t status) {
        RouteAnswer answer;
        answer.failed_ = true;
        answer.error_.assign(message);
        answer.status_ = status;
        return answer;
    }

    RouteAnswer&& WithStatus(std::uint32_t status) && {
        status_ = status;
        return std::move(*this);
    }

    bool Ok() const noexcept { return !failed_; }
    std::string_view Error() const noexcept { return error_; }
    std::uint32_t Status() const noexcept { return status_; }

private:
    bool failed_ = false;
    std::string error_;
    std::uint32_t status_ = 0;
};

}  // namespace Zarn::Runtime
