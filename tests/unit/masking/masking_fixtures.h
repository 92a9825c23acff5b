// Shared set-up for the masking tests: a property store built from text, a TRACE log to a file.
#pragma once

#include <string>

struct Properties2Handle;
struct LogSink;

// A store in the session's mode (variable references kept) loaded from the given file text.
Properties2Handle* PropsFromText(const std::string& text);

// Points gSession.props at a store built from text for its lifetime, then restores it.
class ScopedSessionProps {
public:
    explicit ScopedSessionProps(const std::string& text);
    ~ScopedSessionProps();
    ScopedSessionProps(const ScopedSessionProps&) = delete;
    ScopedSessionProps& operator=(const ScopedSessionProps&) = delete;

private:
    Properties2Handle* previous_;
    Properties2Handle* props_;
};

// Sends the session's log to a fresh file at TRACE level for its lifetime.
class ScopedTraceLog {
public:
    ScopedTraceLog();
    ~ScopedTraceLog();
    ScopedTraceLog(const ScopedTraceLog&) = delete;
    ScopedTraceLog& operator=(const ScopedTraceLog&) = delete;
    std::string Text() const;

private:
    std::string path_;
    LogSink* previous_;
    LogSink* sink_;
};
