// An audit-level context made for one call and released at its end, unless the caller lent one.
#pragma once

#include "lrpc2/client_context.h"
#include "zcxfw/cx_auditlevel.h"

class ScopedAuditLevelContext {
public:
    explicit ScopedAuditLevelContext(ClientContext* lent) : ctx_(lent) {
        if (!ctx_) {
            ctx_ = &own_;
            created_ = true;
            initAuditLevelContext(ctx_, nullptr);
        }
    }
    ~ScopedAuditLevelContext() {
        if (created_) releaseAuditLevelContext(ctx_);
    }
    ScopedAuditLevelContext(const ScopedAuditLevelContext&) = delete;
    ScopedAuditLevelContext& operator=(const ScopedAuditLevelContext&) = delete;
    ClientContext* get() const { return ctx_; }

private:
    ClientContext own_{};
    ClientContext* ctx_;
    bool created_ = false;
};
