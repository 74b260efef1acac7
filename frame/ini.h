// INI text with the Windows private-profile rules: code page 936 bytes, or
// UTF-16 code units (a file with a byte order mark, decoded, the mark left
// out). No file access here.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> IniRead(const std::string& content, const std::string& section,
                                   const std::string& key);
std::string IniWrite(const std::string& content, const std::string& section, const std::string& key,
                     const std::string& value);

std::optional<std::u16string> IniRead(const std::u16string& content, const std::u16string& section,
                                      const std::u16string& key);
std::u16string IniWrite(const std::u16string& content, const std::u16string& section,
                        const std::u16string& key, const std::u16string& value);
