/*
 * Converts the four address fields to and from dotted text and a packed DWORD. A field of -1 is
 * blank; it is written out as 0, so a round trip through text or DWORD turns blanks into zeros.
 */
#include "platform/ui/controls/ip_address_text.h"

bool IpFields::Parse(const std::string& text)
{
    Clear();
    // Digits gather in a local copy, so a failure part way leaves the members cleared.
    std::array<int, 4> f{-1, -1, -1, -1};
    int at = 0;
    for (char c : text) {
        if (c == '.') {
            if (++at > 3) {
                return false;
            }
        } else if (c >= '0' && c <= '9') {
            int v = f[static_cast<size_t>(at)] < 0 ? 0 : f[static_cast<size_t>(at)];
            v = v * 10 + (c - '0');
            // Clamping at each digit also keeps long digit runs from overflowing.
            f[static_cast<size_t>(at)] = v > 255 ? 255 : v;
        } else if (c == ' ') {
            continue;
        } else {
            return false;
        }
    }
    field = f;
    return true;
}

std::string IpFields::Text() const
{
    std::string s;
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0)
            s += '.';
        s += std::to_string(field[i] < 0 ? 0 : field[i]);
    }
    return s;
}

DWORD IpFields::Address(int* filled) const
{
    DWORD a = 0;
    int n = 0;
    for (size_t i = 0; i < 4; ++i) {
        a = (a << 8) | static_cast<DWORD>(field[i] < 0 ? 0 : field[i]);
        n += field[i] >= 0;
    }
    if (filled != nullptr)
        *filled = n;
    return a;
}

void IpFields::SetAddress(DWORD address)
{
    for (size_t i = 0; i < 4; ++i)
        field[i] = static_cast<int>((address >> (8 * (3 - i))) & 0xFF);
}

bool IpFields::IsBlank() const
{
    for (int f : field)
        if (f >= 0)
            return false;
    return true;
}
