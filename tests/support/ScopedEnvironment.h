#pragma once
// One environment variable set (or removed) for the life of a test or a scope, and the old state put
// back afterwards, also when the test fails half-way: a process-wide setting never outlives its test.

#include <optional>

#include <QByteArray>
#include <QtGlobal>

namespace pelm::testing {

class ScopedEnvironment {
public:
    // `value` none: the variable is removed.
    ScopedEnvironment(const char* name, std::optional<QByteArray> value)
        : name_(name)
        , previous_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~ScopedEnvironment() { set(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }

    const char* name_;
    std::optional<QByteArray> previous_;
};

}  // namespace pelm::testing
