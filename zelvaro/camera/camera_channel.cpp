#include "zelvaro/camera/camera_channel.h"

#include <cstring>

#include "platform/local/records/text_field.h"

CCameraChannel::CCameraChannel() { std::memset(m_szName, 0, sizeof m_szName); }

bool CCameraChannel::SetName(const char* name)
{
    char next[sizeof m_szName];
    local::SetFieldText(next, name ? name : "");
    if (std::memcmp(next, m_szName, sizeof next) == 0)
        return false;
    std::memcpy(m_szName, next, sizeof next);
    return true;
}

std::string CCameraChannel::GetName() const { return std::string(local::FieldText(m_szName)); }
