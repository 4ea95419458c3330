// The account-server messages: request bodies from parameter blocks and reply
// parsers that hand records to the callback.
//
// Threads: BuildBody runs on the exports' threads, DeliverReply on the worker; the
// resolver is set before the client starts and read-only afterwards.
#pragma once

#include "tirvane/catalogue.h"
#include "tirvane/replies.h"

class CTirvaneCatalogue : public IMessageCatalogue {
public:
    CTirvaneCatalogue();
    void SetResolver(tirvane::Resolver resolver) { m_resolve = std::move(resolver); }

    bool BuildBody(std::uint8_t command, const void* block, std::string* body,
                   std::vector<std::uint8_t>* copy) override;
    void DeliverReply(std::uint8_t replyCommand, const std::uint8_t* body, std::size_t length,
                      const std::vector<std::uint8_t>& copy, WANAPI_CALLBACK cb, void* user) override;

private:
    tirvane::Resolver m_resolve;
};
