#pragma once
// Launching a string field's text in another program. The text is given to
// the opener as one argument, never to a shell, and only when it is a web,
// ftp or mail address or an existing local file that cannot run: a table
// cell must not be able to start a program.
#include <functional>
#include <string>

namespace sv::desktop {

// The address the text stands for: "www." gains "http://", a text with "@"
// and "." gains "mailto:" (case-sensitive substring tests, in that order;
// a text holding "http://" or "mailto", or starting with a scheme of its own
// such as "https://" or "ftp://", stays as it is).
std::string LaunchAddress(const std::string& text);

// True when Address may be handed to the opener: it starts with "http://",
// "https://", "ftp://" or "mailto:" (any case) and holds no control
// character or blank, or it names an existing regular file without any
// execute permission that is not a desktop entry. Nothing starting with "-".
bool LaunchPermitted(const std::string& address);

// Opens one address; answers false when it could not.
using TOpener = std::function<bool(const std::string& address)>;

// "The launch failed for: <text>. Check it is a valid format to launch for
// another program"
std::string LaunchFailedMessage(const std::string& address);

}  // namespace sv::desktop
