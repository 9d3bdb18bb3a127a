#pragma once

// Shared types of the stream framework: the component base, the one exception class, the
// output states and the event signatures. Plain C++: no Qt, nothing of the rest of the program.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// Every stream component derives from this, so event handlers can tell senders apart.
class TComponent {
public:
    TComponent() = default;
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
};

// Every error that the framework raises itself; the messages are fixed English texts.
class EACSException : public std::runtime_error {
public:
    explicit EACSException(const std::string& message) : std::runtime_error(message) {}
};

enum TOutputState { osRunning = 0, osPaused = 1, osIdle = 2 };

enum TFileOutputMode { foRewrite = 0, foAppend = 1 };

// The output events run on the output's worker thread (a Setup failure excepted, which is
// reported on the thread that called Run). Handlers that touch windows hand the work over.
using TOutputDoneEvent = std::function<void(TComponent* sender)>;
using TOutputProgressEvent = std::function<void(TComponent* sender)>;
using TThreadExceptionEvent = std::function<void(TComponent* sender, const std::exception& e)>;
