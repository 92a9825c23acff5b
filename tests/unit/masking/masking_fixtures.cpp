/*
 * Implements the masking tests' helpers: a property store built from in-memory text, and two
 * scoped guards. ScopedSessionProps swaps gSession.props and ScopedTraceLog swaps gSession.log for
 * the lifetime of the object; each destructor puts the previous value back.
 */
#include "masking_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/log_sink.h"
#include "props/properties2.h"
#include "session_state.h"

Properties2Handle* PropsFromText(const std::string& text) {
    // fmemopen reads the string's own bytes, so the text must stay alive until fclose. The
    // const_cast only satisfies fmemopen's char* parameter in read mode.
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) throw std::runtime_error("fmemopen failed");
    Properties2Handle* props = nullptr;
    int rc = newPropsFromStream(&props, stream, PROPS_MODE_KEEP_REFS);
    fclose(stream);
    // A nonzero code or a missing store throws, which fails the test that asked for it.
    if (rc != 0 || props == nullptr) throw std::runtime_error("store not built: " + std::to_string(rc));
    return props;
}

ScopedSessionProps::ScopedSessionProps(const std::string& text)
    : previous_(gSession.props), props_(PropsFromText(text)) {
    gSession.props = props_;
}

ScopedSessionProps::~ScopedSessionProps() {
    // The previous store is put back before deletion, so gSession never points at the freed store.
    gSession.props = previous_;
    deleteProps(props_);
}

ScopedTraceLog::ScopedTraceLog() : previous_(gSession.log), sink_(nullptr) {
    char name[] = "/tmp/masking-log-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // Only the unique name is kept; the sink opens the file again by its path.
    close(fd);
    path_ = name;
    int code = 0;
    sink_ = logSinkOpenFile("zcx.cxsh", path_.c_str(), &code);
    if (sink_ == nullptr) throw std::runtime_error("log sink not opened: " + std::to_string(code));
    // TRACE makes the log as verbose as it can be, so any text written to it would show up in
    // Text().
    logSinkSetThreshold(sink_, LOG_LEVEL_TRACE);
    gSession.log = sink_;
}

ScopedTraceLog::~ScopedTraceLog() {
    gSession.log = previous_;
    logSinkClose(sink_);
    unlink(path_.c_str());
}

std::string ScopedTraceLog::Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
