/*
 * Routes framework log records into memory for one test: construction opens every logger to TRACE
 * and installs this sink, destruction removes it and puts INFO back, so create it before the code
 * whose records it counts.
 */
#include "record_sink.h"

namespace zfwfiles {

RecordSink::RecordSink() {
    zfw::Logger::configureFromSingleProperty("log", "TRACE");
    zfw::Logger::setRecordSink(this);
}

RecordSink::~RecordSink() {
    zfw::Logger::setRecordSink(nullptr);
    zfw::Logger::configureFromSingleProperty("log", "INFO");
}

void RecordSink::write(int, const std::string& text) {
    records_.push_back(text);
}

size_t RecordSink::Count(const std::string& part) const {
    size_t count = 0;
    // Counts matching records, not occurrences: a record holding part twice adds one.
    for (const std::string& record : records_) count += record.find(part) != std::string::npos;
    return count;
}

std::string RecordSink::All() const {
    std::string all;
    for (const std::string& record : records_) all += record + "\n";
    return all;
}

}  // namespace zfwfiles
