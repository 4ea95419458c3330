// DES (FIPS 46-3) and the field cipher: triple DES in EDE form, electronic
// codebook, PKCS#5 padding, written out as lowercase hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TripleDes {
public:
    // Enciphers length bytes: K1 encrypt with padding, K2 decrypt, K3 encrypt. The
    // result has 8 x (length / 8 + 1) bytes and stays valid until the next call.
    const std::uint8_t* EncryptEde(const void* data, int length, const std::uint8_t k1[8],
                                   const std::uint8_t k2[8], const std::uint8_t k3[8]);
    int OutputLength() const { return static_cast<int>(m_output.size()); }

    // One block with one key (the key schedule is built for each call).
    static void EncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]);
    static void DecryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]);

private:
    void Apply(const std::uint8_t key[8], bool decrypt);

    // Sized to the field: the output buffer grows with the input, so no field
    // length can overrun it.
    std::vector<std::uint8_t> m_output;
    bool m_padPending = false;
};

// Two characters per byte, high nibble first, "0"-"9" and "a"-"f", then a NUL;
// returns 2n + 1. out must hold 2n + 1 characters.
int BytesToHexLower(const std::uint8_t* bytes, std::size_t n, char* out);
