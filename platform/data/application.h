#pragma once
// The application's exception hook: where an exception that must not travel
// further (a failing filter callback, a design-time open) is shown. The desktop
// program installs a handler that shows a message dialog; tests install one
// that records. Without a handler the message goes to standard error.
// EAbort is silent and never reaches the handler.
#include <exception>
#include <functional>

namespace sv::db {

class TApplication {
public:
    std::function<void(const std::exception&)> OnException;

    // Shows the exception being handled (call only inside a catch block).
    void HandleException();
    // Shows E through OnException (or standard error).
    void ShowException(const std::exception& e);
};

TApplication& Application();

}  // namespace sv::db
