/*
 * Turns a caught exception into text for the log, pairing its demangled type name with its
 * message.
 */
#include "core/Logging.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

namespace pelm {
namespace {

QString readableTypeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
}

}  // namespace

QString describeException(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("no exception");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        // typeid on the reference yields the thrown type, not the base: a std::runtime_error("x")
        // reads "std::runtime_error: x".
        return QStringLiteral("%1: %2").arg(readableTypeName(typeid(exception)),
                                            QString::fromUtf8(exception.what()));
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

}  // namespace pelm
