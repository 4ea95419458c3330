// The four fields of the IP address control and their dotted text.
#pragma once

#include <array>
#include <string>

#include "platform/win/win_types.h"

struct IpFields {
    // -1 = blank field.
    std::array<int, 4> field{-1, -1, -1, -1};

    // Dotted text in: up to four fields of digits split by dots; a field above 255
    // becomes 255, a field without digits stays blank. False for anything else, in
    // which case the fields are all blank.
    bool Parse(const std::string& text);
    // Dotted text out: blank fields read 0, so an empty control reads "0.0.0.0".
    std::string Text() const;
    // The address as the control's IPM_GETADDRESS packs it (first field highest), and
    // the number of fields that are not blank.
    DWORD Address(int* filled = nullptr) const;
    void SetAddress(DWORD address);
    bool IsBlank() const;
    void Clear() { field = {-1, -1, -1, -1}; }
};
