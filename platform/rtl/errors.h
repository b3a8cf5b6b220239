#pragma once
// Run-time exception hierarchy. Every failure that crosses a module boundary
// is one of these; the base carries the message shown to the user.
#include <string>
#include <exception>

namespace sv::rtl {

class __attribute__((visibility("default"))) Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
private:
    std::string message_;
};

// A text that does not convert to the asked type.
class __attribute__((visibility("default"))) EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Floating-point overflow (a value beyond the target format's range).
class __attribute__((visibility("default"))) EOverflow : public Exception {
public:
    explicit EOverflow(std::string message = "Floating point overflow")
        : Exception(std::move(message)) {}
};

// A file operation failed; Code is the errno value, Path the file's name
// when the failure belongs to one file (else empty).
class __attribute__((visibility("default"))) EInOutError : public Exception {
public:
    EInOutError(int code, std::string message, std::string path = {})
        : Exception(std::move(message)), code_(code), path_(std::move(path)) {}
    int Code() const noexcept { return code_; }
    const std::string& Path() const noexcept { return path_; }
private:
    int code_;
    std::string path_;
};

// An index outside a list.
class __attribute__((visibility("default"))) EListError : public Exception {
public:
    using Exception::Exception;
    static EListError OutOfBounds(long long index) {
        return EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
};

}  // namespace sv::rtl
