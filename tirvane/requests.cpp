/*
 * Builds the XML body of a request from its parameter block. The command number alone decides how
 * the untyped block is read, so the caller must pass the type that belongs to it. Each case adds
 * one root element and enters it, so the elements added next become its children, and the whole
 * document is written out at the end. Only the download request also returns a copy of its block,
 * for use when the reply arrives.
 */
#include "tirvane/requests.h"

#include <cstring>

#include "platform/xml/markup.h"
#include "tirvane/text.h"

namespace tirvane {

namespace {

// Texts of a block are cut to their field less one, as the block promises.
void AddText(CMarkup& x, const char* name, const char* field, std::size_t width)
{
    x.AddElem(name, CutText(FieldText(field, width).c_str(), width - 1).c_str());
}

// The member name is also the element name sent, so renaming a struct member changes the message.
#define ADD_FIELD(x, block, name) AddText(x, #name, (block)->name, sizeof((block)->name))

} // namespace

bool BuildRequestBody(std::uint8_t command, const void* block, std::string* body, std::vector<std::uint8_t>* copy)
{
    // Both outputs are emptied first, so a false return leaves nothing of an earlier request in
    // them.
    body->clear();
    copy->clear();
    // Tested before the null check because this command comes with a null block.
    if (command == kCmdDevsState) return true; // no body at all
    if (!block) return false;
    CMarkup x;
    switch (command) {
    // The block is the terminated account text itself, not a struct.
    case kCmdDevList:
        x.AddElem("user");
        x.IntoElem();
        x.AddElem("Account", CutText(static_cast<const char*>(block)).c_str());
        break;
    case kCmdDevState: {
        auto* b = static_cast<const ReqDevice*>(block);
        x.AddElem("DevState");
        x.IntoElem();
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        break;
    }
    case kCmdAlarmList: {
        auto* b = static_cast<const ReqAlarmList*>(block);
        x.AddElem("GetMsg");
        x.IntoElem();
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        ADD_FIELD(x, b, Time);
        break;
    }
    case kCmdDownFile: {
        auto* b = static_cast<const ReqDownFile*>(block);
        x.AddElem("DownFile");
        x.IntoElem();
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        ADD_FIELD(x, b, Time);
        x.AddElem("FType", static_cast<long long>(b->FType));
        x.AddElem("Delete", b->Delete ? "true" : "false");
        // The reply body is only the file, so DeliverReply takes tag and FType from this copy. A
        // byte copy is enough because the block holds no pointers.
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        copy->assign(bytes, bytes + sizeof(ReqDownFile));
        break;
    }
    // Reading, setting and deleting services share the root Bind and differ in their children.
    case kCmdGetService: {
        auto* b = static_cast<const ReqDevice*>(block);
        x.AddElem("Bind");
        x.IntoElem();
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        break;
    }
    case kCmdSetService: {
        auto* b = static_cast<const ReqSetService*>(block);
        x.AddElem("Bind");
        x.IntoElem();
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        ADD_FIELD(x, b, Target);
        x.AddElem("Type", static_cast<long long>(b->Type));
        break;
    }
    case kCmdDelService: {
        auto* b = static_cast<const ReqDelService*>(block);
        x.AddElem("Bind");
        x.IntoElem();
        x.AddElem("Tid", static_cast<long long>(b->Tid));
        break;
    }
    case kCmdSubUserDev: {
        auto* b = static_cast<const ReqSubUserDev*>(block);
        x.AddElem("Userdev");
        x.IntoElem();
        ADD_FIELD(x, b, SubUser);
        ADD_FIELD(x, b, DevId);
        ADD_FIELD(x, b, DevSn);
        break;
    }
    case kCmdGroupList:
        x.AddElem("GetDevGroup");
        x.IntoElem();
        x.AddElem("User", CutText(static_cast<const char*>(block)).c_str());
        break;
    case kCmdDelAlarms: {
        auto* b = static_cast<const ReqDelAlarms*>(block);
        // Checked before items is read; a count of 0 is valid and gives an empty Msgs element.
        if (b->count < 0 || (b->count > 0 && !b->items)) return false;
        x.AddElem("Msgs");
        x.IntoElem();
        for (int i = 0; i < b->count; ++i) {
            const ST_ALARM_MSG_T* m = &b->items[i];
            x.AddElem("Msg");
            x.IntoElem();
            ADD_FIELD(x, m, DevId);
            ADD_FIELD(x, m, DevSn);
            ADD_FIELD(x, m, Time);
            x.AddElem("WType", static_cast<long long>(m->WType));
            x.AddElem("FType", static_cast<long long>(m->FType));
            // Without this step the next Msg would be nested inside this one.
            x.OutOfElem();
        }
        break;
    }
    // kCmdLogin has no case here, so it ends up false like an unknown number.
    default:
        return false;
    }
    *body = x.GetDoc();
    return true;
}

} // namespace tirvane
