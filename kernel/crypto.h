// SHA-1, HMAC-SHA1 and RC4 on contexts in the console's layout. Pure: the bridges
// hand in host pointers into guest memory. A null pointer or a zero length makes
// each function do nothing (HMAC: a null key or digest; the key may be empty).
#pragma once

#include <cstdint>

// Sha1Context, 92 bytes: five chaining values, the message length in bits (low
// half, high half), the 64-byte block buffer; values in little-endian order.
constexpr uint32_t SHA1_CONTEXT_SIZE = 92;
constexpr uint32_t SHA1_OFFSET_STATE = 0;
constexpr uint32_t SHA1_OFFSET_BITS_LOW = 20;
constexpr uint32_t SHA1_OFFSET_BITS_HIGH = 24;
constexpr uint32_t SHA1_OFFSET_BLOCK = 28;
constexpr uint32_t SHA1_BLOCK_BYTES = 64;
constexpr uint32_t SHA1_DIGEST_BYTES = 20;

// Rc4State, 258 bytes: the permutation, then the indices i and j.
constexpr uint32_t RC4_STATE_SIZE = 258;
constexpr uint32_t RC4_OFFSET_I = 256;
constexpr uint32_t RC4_OFFSET_J = 257;

void xbox_Sha1Init(uint8_t* context);
void xbox_Sha1Transform(uint8_t* context, const uint8_t* block);
void xbox_Sha1Update(uint8_t* context, const uint8_t* data, uint32_t length);
// Pads and writes the digest; the context is left as padding made it.
void xbox_Sha1Final(uint8_t* context, uint8_t* digest);

void xbox_HmacSha1(const uint8_t* key, uint32_t key_length, const uint8_t* data1, uint32_t length1,
                   const uint8_t* data2, uint32_t length2, uint8_t* digest);

void xbox_Rc4Key(uint8_t* state, uint32_t key_length, const uint8_t* key);
void xbox_Rc4Crypt(uint8_t* state, uint32_t length, uint8_t* data);
