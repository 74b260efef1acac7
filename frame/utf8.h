// UTF-8 bytes as UTF-16 code units and back, exact for any bytes: a byte
// that starts no well-formed UTF-8 sequence becomes the lone low surrogate
// U+DC80 + (byte - 0x80) and is given back as that byte. Well-formed UTF-8
// never holds a surrogate, so the two cannot be confused, and an edit on the
// code units leaves the bytes of every other line as they were.
#pragma once

#include <string>

std::u16string DecodeUtf8(const std::string& bytes);
// A lone surrogate that stands for no byte, which DecodeUtf8 never gives,
// becomes U+FFFD.
std::string EncodeUtf8(const std::u16string& units);
