// What CStackClient needs to know about the messages it frames: how a request's
// body is built and how a reply body becomes the callback's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tirvane/wanapi.h"

class IMessageCatalogue {
public:
    virtual ~IMessageCatalogue() = default;

    // The body of a request from its parameter block; false when the command has no
    // body rule (such a request is never sent). *copy receives what the reply will
    // need of the block (empty for most commands).
    virtual bool BuildBody(std::uint8_t command, const void* block, std::string* body,
                           std::vector<std::uint8_t>* copy) = 0;

    // Turns the body of a success reply (command byte with the success bit) into the
    // callback's data and calls cb, on the worker thread; body is null when the reply
    // stayed incomplete. cb is never null here.
    virtual void DeliverReply(std::uint8_t replyCommand, const std::uint8_t* body, std::size_t length,
                              const std::vector<std::uint8_t>& copy, WANAPI_CALLBACK cb, void* user) = 0;
};
