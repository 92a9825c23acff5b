// Collects framework log records while it exists, with every logger opened to TRACE.
#pragma once

#include <string>
#include <vector>

#include "zfw/log.h"

namespace zfwfiles {

class RecordSink : public zfw::RecordSink {
  public:
    RecordSink();
    ~RecordSink() override;
    void write(int priority, const std::string& text) override;
    // How many records contain part.
    size_t Count(const std::string& part) const;
    std::string All() const;

  private:
    std::vector<std::string> records_;
};

}  // namespace zfwfiles
